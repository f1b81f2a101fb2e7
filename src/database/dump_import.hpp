#pragma once

// The SQL script import's plain parts: statements read from a script that
// arrives piece by piece (an upload is never held whole), and the run of
// those statements with stop-or-go-on on failures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "query/splitter.hpp"

namespace korvane::database {

/// Splits a script read through `read` into its statements as the MySQL
/// splitter does (DELIMITER blocks, comments, backslash escapes), holding
/// only the unfinished rest and one piece of the script at a time (a very
/// long statement grows the buffer to about twice its own size).
class StatementReader {
 public:
  /// Reads up to n bytes into buf; 0 at the end of the script.
  using ReadFn = std::function<Result<size_t>(char* buf, size_t n)>;
  explicit StatementReader(ReadFn read, size_t piece = size_t{1} << 20);

  /// The next statement, valid until the next call; nullopt after the last.
  /// A read error ends the script.
  [[nodiscard]] Result<std::optional<std::string_view>> Next();
  /// Script bytes read so far.
  uint64_t BytesRead() const { return bytes_read_; }

 private:
  void Fill();

  ReadFn read_;
  size_t piece_;
  std::string buf_;
  size_t rest_ = 0;  // where the unfinished rest of buf_ begins
  std::vector<std::pair<size_t, size_t>> pending_;
  size_t next_ = 0;
  query::SplitCursor cursor_;
  std::optional<Error> error_;  // a read failure, reported after the statements before it
  bool eof_ = false;
  bool done_ = false;
  uint64_t bytes_read_ = 0;
};

/// A ReadFn over a text held in memory (the JSON form).
[[nodiscard]] StatementReader::ReadFn ReadFromText(std::string_view text);

struct ImportFailure {
  int64_t statement = 0;  ///< 1-based position in the script
  std::string detail;
};

/// How a run ended.
struct ImportOutcome {
  int64_t executed = 0;
  int64_t total = 0;  ///< statements of the whole script
  std::vector<ImportFailure> failures;
  /// Set when the run stopped at a failure (continuing off): its position and text.
  std::optional<ImportFailure> stopped;
  /// The script could not be read to its end (what ran stays applied).
  std::optional<Error> read_error;
  int64_t duration_ms = 0;
};

/// Runs `first` and every later statement of `reader` through `exec`, in
/// order. With continuing off the first failure stops the run; the rest of
/// the script is still read, so `total` counts every statement.
[[nodiscard]] ImportOutcome RunImport(StatementReader& reader, std::string_view first, bool continue_on_error,
                                      const std::function<Status(std::string_view)>& exec);

}  // namespace korvane::database
