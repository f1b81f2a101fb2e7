#pragma once

// Running parsed statements against a MongoDB client and shaping what comes
// back like the SQL console's results: the script runner, the dispatcher and
// one runner per method family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "i18n/i18n.hpp"
#include "jsonout/writer.hpp"
#include "mongo/render.hpp"
#include "mongo/statement.hpp"
#include "mongoutil/client.hpp"

namespace korvane::mongo {

/// Bytes a script may hold.
inline constexpr size_t kMaxScriptBytes = 1 << 20;
/// Documents a find returns without .limit.
inline constexpr int64_t kDefaultFindLimit = 100;
/// Documents a find or an aggregate returns at most.
inline constexpr int64_t kMaxResultDocs = 5000;

/// A table result ("select").
struct SelectResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  int64_t row_count = 0;
  int64_t duration = 0;
  bool truncated = false;
};

/// A write or command result ("exec").
struct ExecResult {
  int64_t affected_rows = 0;
  int64_t duration = 0;
  std::string message;
};

/// One statement that ran.
struct StatementResult {
  int64_t index = 0;
  std::string type;  ///< "select" or "exec"
  std::string sql;
  int64_t duration = 0;
  std::variant<SelectResult, ExecResult> result;
};

void WriteJson(jsonout::Writer& w, const SelectResult& r);
void WriteJson(jsonout::Writer& w, const ExecResult& r);
void WriteJson(jsonout::Writer& w, const StatementResult& r);

/// What a script run gives: the entries of the statements that ran, and
/// the error that stopped it. `results` is empty (null for the reply) when
/// the run failed before any statement was parsed.
struct ScriptOutcome {
  std::optional<std::vector<StatementResult>> results;
  std::optional<Error> error;
};

/// Runs a script statement by statement under `ctx`; each statement is
/// parsed only when its turn comes, and a failure keeps earlier writes and
/// runs nothing after it ("statement %d: %s").
[[nodiscard]] ScriptOutcome ExecuteScript(mongoutil::Client& client, const ContextPtr& ctx, std::string_view database,
                                          std::string_view script, i18n::Lang lang);

/// Runs one statement; the result carries `type` and `result` only.
[[nodiscard]] Result<StatementResult> ExecuteStatement(mongoutil::Client& client, const ContextPtr& ctx,
                                                       std::string_view database, const Statement& st, i18n::Lang lang);

/// How many documents a find of `st` returns at most.
[[nodiscard]] int64_t FindLimit(const Statement& st);

}  // namespace korvane::mongo
