#pragma once

#include "base/error.hpp"

namespace korvane::http {

/// The HTTP status for an error kind, in one place for every handler that
/// answers from an Error without a status of its own. Kinds not listed give 500;
/// add the new kind here when ErrorCode grows.
///   kInvalidArgument 400, kPermissionDenied 403, kNotFound 404,
///   kAlreadyExists 409, kTooLarge 413, kCanceled 499 (client went away),
///   kUnavailable 502, kDeadlineExceeded 504, kInternal and kUnknown 500.
int StatusForError(ErrorCode code);
inline int StatusForError(const Error& e) { return StatusForError(e.code()); }

}  // namespace korvane::http
