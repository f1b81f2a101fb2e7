/*
 * Turns an error kind into an HTTP status with a switch that has no default label, so compilers
 * can warn about an unhandled enumerator; the final return covers values outside the cases.
 */
#include "http/error_status.hpp"

namespace korvane::http {

int StatusForError(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidArgument: return 400;
    case ErrorCode::kPermissionDenied: return 403;
    case ErrorCode::kNotFound: return 404;
    case ErrorCode::kAlreadyExists: return 409;
    case ErrorCode::kTooLarge: return 413;
    case ErrorCode::kCanceled: return 499;
    case ErrorCode::kUnavailable: return 502;
    case ErrorCode::kDeadlineExceeded: return 504;
    case ErrorCode::kInternal:
    case ErrorCode::kUnknown:
      return 500;
  }
  return 500;
}

}  // namespace korvane::http
