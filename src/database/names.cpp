/*
 * Checks database names and character-set tokens and turns them into text for SQL, file names and
 * dump comments. Identifiers may hold almost any character and rely on backtick quoting, while
 * charset and collation tokens stand unquoted and must fit a strict alphabet. The functions keep
 * no state, and quoting does not validate, so a caller that needs both must call both.
 */
#include "database/names.hpp"

#include <array>

#include "base/strings.hpp"

namespace korvane::database {

namespace {

constexpr size_t kMaxNameRunes = 64;
constexpr size_t kMaxTokenBytes = 64;

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsValidIdentifier(std::string_view name) {
  // The trimmed copy serves this test only: outer spaces stay part of the name and count toward
  // the limit below.
  if (TrimUnicodeSpace(name).empty()) return false;
  size_t runes = 0;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    const size_t len = Utf8SequenceLength(name, i);
    i += len == 0 ? 1 : len;  // an invalid byte is one replacement character
    // The count rises before the comparison, so the 64th character passes and the 65th fails.
    if (++runes > kMaxNameRunes) return false;
  }
  return true;
}

bool IsSafeCharsetToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (char c : token)
    if (!IsAsciiAlnum(c) && c != '_') return false;
  return true;
}

std::string EscapeID(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out;
}

std::string QuoteID(std::string_view name) { return "`" + EscapeID(name) + "`"; }

bool IsProtectedSystemSchema(std::string_view name) {
  // Every protected name is ASCII: a name with other letters never matches,
  // so ASCII folding is the Unicode lower-case test here.
  static constexpr std::array<std::string_view, 4> kProtected = {"information_schema", "performance_schema", "mysql",
                                                                 "sys"};
  for (std::string_view p : kProtected)
    if (EqualFoldAscii(name, p)) return true;
  return false;
}

Result<std::string> CharsetClauses(std::string_view charset, std::string_view collation) {
  std::string out;
  const std::string_view cs = TrimUnicodeSpace(charset);
  if (!cs.empty()) {
    if (!IsSafeCharsetToken(cs))
      return Fail(Error::Keyed(ErrorCode::kInvalidArgument, "db.invalid_charset", {}, "invalid charset"));
    // Each clause brings its own leading space, so the result can directly follow a quoted name;
    // two blank inputs give an empty string.
    out += " CHARACTER SET ";
    out += cs;
  }
  const std::string_view co = TrimUnicodeSpace(collation);
  if (!co.empty()) {
    if (!IsSafeCharsetToken(co))
      return Fail(Error::Keyed(ErrorCode::kInvalidArgument, "db.invalid_collation", {}, "invalid collation"));
    out += " COLLATE ";
    out += co;
  }
  return out;
}

std::string SafeFilename(std::string_view name) {
  std::string out;
  for (char c : name)
    if (IsAsciiAlnum(c) || c == '-' || c == '_') out += c;
  // Characters are dropped, not replaced, so different names can meet: "a.b" and "ab" both give
  // "ab".
  return out.empty() ? "export" : out;
}

std::string CommentText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Without the cast, the bytes of a multi-byte UTF-8 character would be negative where char
        // is signed, and would be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
          out += kHex[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace korvane::database
