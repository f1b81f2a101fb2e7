#include "query/splitter.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/strings.hpp"
#include "query/statement_class.hpp"
#include "query/text_util.hpp"

namespace korvane::query {

namespace {

using detail::IsBlank;

constexpr std::string_view kDelimiterWord = "DELIMITER";

// One split of a valid UTF-8 script. The statement buffer is always the
// contiguous span [start_, i) of the script: nothing inside it is ever left
// out, only the delimiter and directive lines end it.
class Splitter {
 public:
  Splitter(std::string_view script, bool mysql_mode, const std::function<bool(const Statement&)>& emit)
      : s_(script), mysql_(mysql_mode), emit_(emit) {
    SetDelimiter(";");
  }
  // A piece of a longer script that starts where `cursor` left off; with
  // `partial` the unfinished rest is kept for the next piece, not emitted.
  Splitter(std::string_view piece, bool mysql_mode, const SplitCursor& cursor, bool partial,
           const std::function<bool(const Statement&)>& emit)
      : s_(piece), mysql_(mysql_mode), emit_(emit), partial_(partial), at_line_start_(cursor.at_line_start) {
    owned_delim_ = cursor.delimiter.empty() ? std::string(";") : cursor.delimiter;
    SetDelimiter(owned_delim_);
  }

  void Run();
  // Where the unfinished rest begins, and the state it begins in.
  size_t RestStart() const { return start_; }
  SplitCursor Cursor() const { return SplitCursor{std::string(delim_), start_at_line_start_}; }

 private:
  enum class State { kNormal, kSingle, kDouble, kBacktick, kLineComment, kBlockComment };

  void SetDelimiter(std::string_view d) {
    delim_ = d;
    // Bytes that need a look in the normal state; all others are copied.
    special_.fill(false);
    for (char c : std::string_view("-#/'\"`\n")) special_[static_cast<unsigned char>(c)] = true;
    special_[static_cast<unsigned char>(delim_[0])] = true;
  }

  // Ends the statement in [start_, end); false when the caller wants no more.
  bool Flush(size_t end) {
    const std::string_view raw = s_.substr(start_, end - start_);
    const std::string_view text = TrimUnicodeSpace(raw);
    const bool known_code = buffer_has_code_;
    buffer_has_code_ = false;
    if (text.empty()) return true;
    // A buffer already seen to hold code still does: trimming drops blanks only.
    if (!known_code && IsCommentOnly(text)) return true;
    return emit_(Statement{text, static_cast<size_t>(text.data() - s_.data())});
  }

  std::string_view s_;
  bool mysql_;
  const std::function<bool(const Statement&)>& emit_;
  bool partial_ = false;
  bool at_line_start_ = true;  // the state the text begins in
  std::string owned_delim_;
  std::string_view delim_;
  std::array<bool, 256> special_{};
  size_t start_ = 0;
  bool start_at_line_start_ = true;
  // Memo of the comment-only test at line-comment ends: once the buffer holds
  // code it keeps holding it, so the buffer is scanned at most once for it.
  bool buffer_has_code_ = false;
};

void Splitter::Run() {
  const size_t n = s_.size();
  const char* const p = s_.data();
  State state = State::kNormal;
  bool at_line_start = at_line_start_;
  start_at_line_start_ = at_line_start;
  bool escape = false;
  size_t i = 0;
  while (i < n) {
    switch (state) {
      case State::kLineComment: {
        const void* nl = std::memchr(p + i, '\n', n - i);
        if (nl == nullptr) {
          i = n;
          break;
        }
        i = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
        state = State::kNormal;
        at_line_start = true;
        // Comment lines in front of a statement do not become part of it.
        if (!buffer_has_code_) {
          if (IsCommentOnly(s_.substr(start_, i - start_))) {
            start_ = i;
            start_at_line_start_ = true;
          } else {
            buffer_has_code_ = true;
          }
        }
        break;
      }
      case State::kBlockComment: {
        // Skip to the next "*/"; nothing inside is interpreted.
        for (;;) {
          const void* star = std::memchr(p + i, '*', n - i);
          if (star == nullptr) {
            i = n;
            break;
          }
          i = static_cast<size_t>(static_cast<const char*>(star) - p) + 1;
          if (i < n && p[i] == '/') {
            ++i;
            state = State::kNormal;
            break;
          }
        }
        break;
      }
      case State::kSingle:
      case State::kDouble: {
        const char quote = state == State::kSingle ? '\'' : '"';
        if (escape) {
          escape = false;
          ++i;
          break;
        }
        while (i < n && p[i] != quote && p[i] != '\\') ++i;
        if (i == n) break;
        if (p[i] == '\\') {
          // In SQLite mode a backslash is an ordinary character.
          if (mysql_) escape = true;
          ++i;
          break;
        }
        if (i + 1 < n && p[i + 1] == quote) {
          i += 2;  // a doubled quote stays inside the text
          break;
        }
        state = State::kNormal;
        ++i;
        break;
      }
      case State::kBacktick: {
        const void* bt = std::memchr(p + i, '`', n - i);
        if (bt == nullptr) {
          i = n;
          break;
        }
        i = static_cast<size_t>(static_cast<const char*>(bt) - p) + 1;
        state = State::kNormal;
        break;
      }
      case State::kNormal: {
        if (at_line_start) {
          const char c = p[i];
          if (IsBlank(c)) {
            ++i;
            break;
          }
          if (c == 'D' || c == 'd') {
            // Whether the line is a directive, and which delimiter it sets,
            // is only known once the whole line is here ("DELIMIT" may go on
            // as "DELIMITER $$" in the next piece).
            if (partial_ && s_.find('\n', i) == std::string_view::npos) return;
            if (auto d = MatchDelimiterDirective(s_, i)) {
              if (!Flush(i)) return;
              owned_delim_ = std::string(d->delimiter);
              SetDelimiter(owned_delim_);
              i = d->next;
              start_ = i;
              start_at_line_start_ = true;
              break;  // still at a line start
            }
          }
          at_line_start = false;
        }
        while (i < n && !special_[static_cast<unsigned char>(p[i])]) ++i;
        if (i == n) break;
        const char c = p[i];
        if (c == '-' && detail::IsDashComment(s_, i)) {
          state = State::kLineComment;
          i += 2;
          break;
        }
        if (c == '#' && mysql_) {
          state = State::kLineComment;
          ++i;
          break;
        }
        if (c == '/' && i + 1 < n && p[i + 1] == '*') {
          // Executable comments ("/*!") are scanned like any block comment.
          state = State::kBlockComment;
          i += 2;
          break;
        }
        if (c == delim_[0] && n - i >= delim_.size() && std::memcmp(p + i, delim_.data(), delim_.size()) == 0) {
          if (!Flush(i)) return;
          i += delim_.size();
          start_ = i;
          start_at_line_start_ = at_line_start;
          break;
        }
        if (c == '\'') {
          state = State::kSingle;
        } else if (c == '"') {
          state = State::kDouble;
        } else if (c == '`') {
          state = State::kBacktick;
        } else if (c == '\n') {
          at_line_start = true;
        }
        ++i;
        break;
      }
    }
  }
  // Quoted text or a comment still open belongs to the last statement.
  if (!partial_) Flush(n);
}

}  // namespace

std::optional<DelimiterDirective> MatchDelimiterDirective(std::string_view s, size_t start) {
  const size_t n = s.size();
  if (start > n || n - start < kDelimiterWord.size() + 1) return std::nullopt;
  for (size_t k = 0; k < kDelimiterWord.size(); ++k) {
    const char c = s[start + k];
    const char want = kDelimiterWord[k];
    if (c != want && c != static_cast<char>(want - 'A' + 'a')) return std::nullopt;
  }
  size_t i = start + kDelimiterWord.size();
  if (s[i] != ' ' && s[i] != '\t') return std::nullopt;
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  const size_t begin = i;
  while (i < n && !IsBlank(s[i])) ++i;
  if (i == begin) return std::nullopt;
  DelimiterDirective d;
  d.delimiter = s.substr(begin, i - begin);
  // The rest of the line is dropped ("DELIMITER $$ -- note" sets "$$").
  const size_t nl = s.find('\n', i);
  d.next = nl == std::string_view::npos ? n : nl + 1;
  return d;
}

TextPosition PositionAt(std::string_view text, size_t offset) {
  TextPosition pos;
  if (offset > text.size()) offset = text.size();
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = offset - line_start + 1;
  return pos;
}

void ForEachStatement(std::string_view script, bool mysql_mode,
                      const std::function<bool(const Statement&)>& on_statement) {
  Splitter(script, mysql_mode, on_statement).Run();
}

size_t ForEachStatementPiece(std::string_view piece, bool mysql_mode, SplitCursor& cursor, bool last,
                             const std::function<bool(const Statement&)>& on_statement) {
  Splitter sp(piece, mysql_mode, cursor, !last, on_statement);
  sp.Run();
  cursor = sp.Cursor();
  return last ? piece.size() : sp.RestStart();
}

SplitResult SplitSQLStatements(std::string_view script, bool mysql_mode) {
  SplitResult result;
  if (ValidUtf8(script)) {
    result.text_ = script;
  } else {
    result.sanitized_ = std::make_unique<std::string>(SanitizeUtf8(script));
    result.text_ = *result.sanitized_;
  }
  const std::function<bool(const Statement&)> collect = [&result](const Statement& st) {
    result.statements_.push_back(st);
    return true;
  };
  ForEachStatement(result.text_, mysql_mode, collect);
  return result;
}

std::vector<std::string> SplitResult::Texts() const {
  std::vector<std::string> out;
  out.reserve(statements_.size());
  for (const Statement& st : statements_) out.emplace_back(st.text);
  return out;
}

TextPosition SplitResult::PositionOf(size_t i) const { return PositionAt(text_, statements_.at(i).offset); }

}  // namespace korvane::query
