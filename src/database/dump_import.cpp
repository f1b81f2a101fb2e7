/*
 * Turns a script that arrives in pieces into statements and runs them in order. Next hands out
 * views into one buffer and calls Fill when none are left; Fill drops the used text, reads more
 * and splits it again. RunImport pulls from the reader one statement at a time, so each must be
 * executed before the next is asked for.
 */
#include "database/dump_import.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace korvane::database {

// A piece of 0 would give an empty buffer a target of 0: nothing would be read and Next would loop
// forever.
StatementReader::StatementReader(ReadFn read, size_t piece)
    : read_(std::move(read)), piece_(std::max<size_t>(piece, 1)) {}

void StatementReader::Fill() {
  buf_.erase(0, rest_);
  rest_ = 0;
  pending_.clear();
  next_ = 0;
  // Growing to twice the unfinished rest before scanning it again keeps the
  // rescans of one long statement linear in its length.
  const size_t target = std::max(piece_, buf_.size() * 2);
  while (!eof_ && buf_.size() < target) {
    const size_t at = buf_.size();
    buf_.resize(target);
    auto n = read_(buf_.data() + at, target - at);
    if (!n) {
      // Cuts off the unfilled tail, which would otherwise be split as script text.
      buf_.resize(at);
      error_ = n.error();
      break;
    }
    buf_.resize(at + *n);
    bytes_read_ += *n;
    if (*n == 0) eof_ = true;
  }
  const std::function<bool(const query::Statement&)> collect = [this](const query::Statement& st) {
    pending_.emplace_back(st.offset, st.text.size());
    return true;
  };
  // After a read error eof_ is still false, so the unfinished tail is not handed out as a
  // statement.
  rest_ = query::ForEachStatementPiece(buf_, true, cursor_, eof_, collect);
  if (eof_ || error_) done_ = true;
}

Result<std::optional<std::string_view>> StatementReader::Next() {
  for (;;) {
    if (next_ < pending_.size()) {
      const auto [off, len] = pending_[next_++];
      return std::optional<std::string_view>(std::string_view(buf_).substr(off, len));
    }
    // Checked after the pending statements, so those read before a failure come out first.
    if (done_) {
      if (error_) return Fail(*error_);
      return std::optional<std::string_view>();
    }
    Fill();
  }
}

StatementReader::ReadFn ReadFromText(std::string_view text) {
  return [text, pos = size_t{0}](char* buf, size_t n) mutable -> Result<size_t> {
    const size_t k = std::min(n, text.size() - pos);
    std::memcpy(buf, text.data() + pos, k);
    pos += k;
    return k;
  };
}

ImportOutcome RunImport(StatementReader& reader, std::string_view first, bool continue_on_error,
                        const std::function<Status(std::string_view)>& exec) {
  ImportOutcome out;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string_view> stmt = first;
  while (stmt) {
    ++out.total;
    if (!out.stopped) {
      if (auto st = exec(*stmt); st) {
        ++out.executed;
      } else if (continue_on_error) {
        out.failures.push_back({out.total, st.error().message()});
      } else {
        out.stopped = ImportFailure{out.total, st.error().message()};
        // Taken at the failure, so reading on merely to count is not timed.
        out.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      }
    }
    // Invalidates the view in stmt, hence only after exec.
    auto next = reader.Next();
    if (!next) {
      out.read_error = next.error();
      break;
    }
    stmt = *next;
  }
  if (!out.stopped)
    out.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace korvane::database
