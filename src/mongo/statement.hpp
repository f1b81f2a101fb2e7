#pragma once

// The MongoDB browser's statement language: scripts of shell-style calls
// split into statements, each parsed into a Statement. Argument texts stay
// raw here; relaxed_json.hpp turns them into documents when they run. Pure
// text processing: no I/O, no shared state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::mongo {

/// Statements a script may hold.
inline constexpr size_t kMaxStatements = 50;

/// One parsed shell statement.
struct Statement {
  /// The statement text, trimmed, trailing semicolons removed (the form
  /// find's equivalent shell text).
  std::string raw;
  /// Empty for dropDatabase and createCollection.
  std::string collection;
  /// One of the fourteen known methods.
  std::string op;
  /// Raw argument texts, each trimmed.
  std::vector<std::string> args;
  int64_t limit = 0;
  /// True when .limit(n) was given, also .limit(0).
  bool has_limit = false;
  int64_t skip = 0;
  /// Raw argument of .sort(...), empty when absent.
  std::string sort;
  /// Raw argument of .project(...) or .projection(...), empty when absent.
  std::string projection;
};

/// The script's statement texts in order; fails with "unterminated string",
/// "empty script" or "too many statements".
[[nodiscard]] Result<std::vector<std::string>> SplitStatements(std::string_view script);

/// One statement text parsed; the error texts are the language's own.
[[nodiscard]] Result<Statement> ParseStatement(std::string_view text);

/// True for one of the fourteen methods.
[[nodiscard]] bool IsKnownOp(std::string_view op);

/// Argument counts and the modifier rule.
[[nodiscard]] Status ValidateStatement(const Statement& st);

/// The arguments of a call that starts at `s[0] == '('`, and the text after
/// its closing parenthesis.
struct CallArgs {
  std::vector<std::string> args;
  std::string_view rest;
};
[[nodiscard]] Result<CallArgs> ParseArgs(std::string_view s);

/// Modifiers after a call (.limit, .skip, .sort, .project, .projection).
[[nodiscard]] Status ParseChain(std::string_view rest, Statement& st);

/// True when the first white-space-separated word is "use" in any case.
[[nodiscard]] bool IsUseStatement(std::string_view s);

/// A quoted argument unquoted, or a bare word unchanged.
[[nodiscard]] Result<std::string> ArgToString(std::string_view arg);

/// A string that starts at `s[0]` (a single or double quote): its text and
/// the index just after the closing quote.
struct Quoted {
  std::string text;
  size_t end = 0;
};
[[nodiscard]] Result<Quoted> ReadQuoted(std::string_view s);

/// Length in bytes of the identifier at the start of `s` ($, _ or a letter,
/// then those or digits); 0 when none starts there.
[[nodiscard]] size_t ReadIdent(std::string_view s);
[[nodiscard]] bool IsIdentStart(char32_t r);
[[nodiscard]] bool IsIdentCont(char32_t r);
/// Index of the first byte at or after `i` that starts no Unicode white space.
[[nodiscard]] size_t SkipSpace(std::string_view s, size_t i);

}  // namespace korvane::mongo
