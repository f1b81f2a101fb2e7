#pragma once

// The query export's plain parts: which statement of the editor's text is
// exported, and streaming its rows into the export writer.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "exportfile/exportfile.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::query {

/// The statement to export: from the last statement to the first, the first
/// whose StripTrailingLimit form is select-like, as it was split (comments
/// and LIMIT kept); else the last statement; "" when there is none.
[[nodiscard]] std::string PickExportStatement(std::string_view sql, bool mysql_mode);

/// Writes every remaining row of the current result set, each value shaped
/// by column type, then flushes. The first read or write error ends it.
[[nodiscard]] Status WriteQueryRows(sqldb::Rows& rows, sqldb::Driver driver, exportfile::Writer& writer);

}  // namespace korvane::query
