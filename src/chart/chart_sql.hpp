#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart/proto_error.hpp"

namespace korvane::chart {

/// Splits chart text at top-level ";" (quotes and comments respected);
/// statements that are empty or only comments are dropped. The content of
/// executable comments (/*! ... */, /*M! ... */) is read as SQL, since the
/// server runs it.
std::vector<std::string> SplitSQLStatements(std::string_view text);

/// True when the statement holds nothing but comments and white space.
bool IsCommentOnly(std::string_view stmt);

/// Replaces every comment with one space; quoted text is copied unchanged.
/// Executable comments keep their content (without the marker and version).
std::string StripSQLComments(std::string_view text);

/// Accepts exactly one SELECT/WITH statement without INTO OUTFILE/DUMPFILE
/// that carries a time filter and a time group macro; else the refusal.
[[nodiscard]] std::optional<ProtoError> ValidateSQL(std::string_view text);

/// Result of parsing a macro's argument list.
struct MacroArgs {
  std::string ident;
  int64_t bucket = 0;  // 0 when no bucket was given
  bool calendar_day = false;
};

/// Splits "col[, bucket]"; the bucket is a name (1s, min, hour, day...) or
/// a positive number of seconds.
[[nodiscard]] ProtoResult<MacroArgs> ParseMacroArgs(std::string_view raw);

/// A plain column name (optionally in backticks) → the name in backticks.
[[nodiscard]] ProtoResult<std::string> QuoteIdent(std::string_view raw);

/// Replaces the time macros for the window [from, to) and the bucket
/// `interval`; `force_interval` makes the interval win over the macros'
/// own buckets. Fails on the first bad call or a leftover unknown macro.
[[nodiscard]] ProtoResult<std::string> ExpandMacros(std::string_view text, int64_t from, int64_t to, int64_t interval,
                                                    bool force_interval);

}  // namespace korvane::chart
