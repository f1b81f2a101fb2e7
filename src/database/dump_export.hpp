#pragma once

// The SQL dump of one MySQL database: the table list, and the script
// written piece by piece to an output while it is read on one session.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::database {

/// What a dump holds (the export request's body after its defaults).
struct ExportOptions {
  bool structure = false;
  bool data = false;
  bool drop_table = false;
  bool include_views = false;
  bool include_triggers = false;
};

/// Where the dump goes. Write returns false once the output has failed.
class DumpOutput {
 public:
  virtual ~DumpOutput() = default;
  [[nodiscard]] virtual bool Write(std::string_view text) = 0;
  /// Sends what is buffered to the client now.
  virtual void Flush() = 0;
};

/// How a dump went: the error list of the activity entry, in order.
struct DumpReport {
  std::vector<std::string> errors;
  /// The header or the session lines could not be written: nothing else was.
  bool aborted = false;
  /// Some table's structure or rows are missing from the output.
  bool incomplete = false;
};

/// Base tables of `database` in name order (on the pool, not the session).
[[nodiscard]] Result<std::vector<std::string>> ListBaseTables(const ContextPtr& ctx, sqldb::Pool& pool,
                                                              std::string_view database);
/// The export list: every base table, or the requested names in their order
/// (repeats kept). A name failing IsValidIdentifier gives the keyed error
/// db.invalid_table_name_param, one not exactly a base table
/// db.table_not_found_param; the first bad name decides.
[[nodiscard]] Result<std::vector<std::string>> ResolveExportTables(const ContextPtr& ctx, sqldb::Pool& pool,
                                                                   std::string_view database,
                                                                   const std::vector<std::string>& requested);

/// Writes the whole dump of `tables` to `out`, reading on `session` (inside
/// its snapshot when `in_snapshot`, which is committed before the closing
/// line). `generated` is the header's time text. Read failures become
/// "-- ERROR" comments and entries of the report; a failed write ends the
/// table loop. On a failed write the session is discarded and `ctx`
/// cancelled, so a statement still streaming rows stops on the server.
DumpReport WriteDump(const ContextPtr& ctx, sqldb::Conn& session, DumpOutput& out, std::string_view database,
                     const std::vector<std::string>& tables, const ExportOptions& opts, bool in_snapshot,
                     std::string_view generated);

/// The server's local time as YYYY-MM-DD HH:MM:SS.
[[nodiscard]] std::string LocalTimeText();

}  // namespace korvane::database
