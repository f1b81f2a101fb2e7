#pragma once

// The first steps every handler takes, each answering its own failure reply
// and returning nothing so the handler just returns:
//
//   void Service::ListTables(http::Ctx& c) {
//     const auto id = route::ConnectionID(c, codes::kInvalidConnID);
//     if (!id) return;
//     Request req;
//     if (!route::BindOrReject(c, req, RequestSchema(), codes::kTableInvalidRequest)) return;
//     const auto pool = route::OpenPool(c, pools_, *id, codes::kTableConnNotActive);
//     if (!pool) return;
//     ...
//     if (!rows) return response::FailFrom(c, codes::kTableListFailed, rows.error());
//     response::OK(c, *rows);
//   }
//
// Where the rest goes: replies in response/codes.hpp (one block per
// component, answered with response::Fail / FailWith / FailFrom; a 5xx logs
// its cause); errors as korvane::Error with the peer's number and SQLSTATE
// kept (classify by code(), native(), sqlstate(), never by text); open
// clients from the connection registry (a PoolLookup over Manager::GetDB for
// SQL, connection::GetRedis / GetMongo); saved settings and the type of a
// connection from the connection package (Service::Load*Config, or the
// reads of connection/repository.hpp), never with SQL of one's own on
// `connections`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/bind.hpp"
#include "http/ctx.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::route {

/// How an id in the path is read.
enum class IDSyntax {
  kDecimal,  ///< an optional sign and digits only, as strconv.ParseInt reads it
  kScan,     ///< as a formatted scan reads it: "12abc" is 12, "0x10" is 16
};

/// `text` as an id above 0, or nullopt.
[[nodiscard]] std::optional<int64_t> ParseID(std::string_view text, IDSyntax syntax = IDSyntax::kDecimal);

/// The path parameter `name` as an id above 0, or nothing after answering `invalid`.
[[nodiscard]] std::optional<int64_t> PathID(http::Ctx& c, std::string_view name, const response::Code& invalid,
                                            IDSyntax syntax = IDSyntax::kDecimal);
/// The ":id" path parameter, a saved connection's id.
[[nodiscard]] inline std::optional<int64_t> ConnectionID(http::Ctx& c, const response::Code& invalid,
                                                         IDSyntax syntax = IDSyntax::kDecimal) {
  return PathID(c, "id", invalid, syntax);
}

/// The open SQL pool of a saved connection (the connection registry's GetDB):
/// an error when the connection is not connected.
using PoolLookup = std::function<Result<sqldb::PoolPtr>(int64_t connection_id)>;

/// The connection's open pool, or nothing after answering `not_active`.
[[nodiscard]] std::optional<sqldb::PoolPtr> OpenPool(http::Ctx& c, const PoolLookup& pools, int64_t id,
                                                     const response::Code& not_active);

/// Checks a saved connection's stored type (connection::GetConnectionType's
/// answer): a failed look-up answers "connection not found", another type
/// answers `mismatch`; false once the reply is written.
[[nodiscard]] bool RequireType(http::Ctx& c, const Result<std::string>& stored_type, std::string_view want,
                               const response::Code& mismatch);

/// Logs why a body was refused (the reply never says more than "invalid request").
void LogRejectedBody(const http::Ctx& c, const Error& why);

/// Binds the JSON body into `req`; a body that does not fit answers `invalid`
/// and gives false.
template <typename T>
[[nodiscard]] bool BindOrReject(http::Ctx& c, T& req, const http::Schema<T>& schema, const response::Code& invalid) {
  auto bound = http::BindJSON(c, req, schema);
  if (bound) return true;
  LogRejectedBody(c, bound.error());
  response::Fail(c, invalid);
  return false;
}

}  // namespace korvane::route
