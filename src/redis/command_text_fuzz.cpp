// A console line as the browser sends it: split into arguments, checked
// against the block list and rendered as the masked command text; and the
// display quoting, which must read back as the one argument it quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "redis/command_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::redis;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto args = SplitCommand(line);
  for (const auto& a : args) {
    if (a.empty()) std::abort();  // never an empty argument
  }
  (void)IsBlockedCommand(args);
  const std::string text = CmdCustomMasked(3, line, args);
  if (text.rfind("SELECT 3\n", 0) != 0) std::abort();
  // The password of AUTH never shows: when it holds a byte that nothing else
  // in the text can supply, that byte must be absent.
  if (HasSecretArgs(args) && args.size() >= 2 && args[0].size() == 4 && (args[0][0] | 0x20) == 'a' &&
      (args[0][1] | 0x20) == 'u' && (args[0][2] | 0x20) == 't' && (args[0][3] | 0x20) == 'h') {
    const std::string& secret = args.back();
    const std::string_view fixed = "SELECT 3\n*\"\\";
    for (unsigned char b : secret) {
      bool elsewhere = fixed.find(static_cast<char>(b)) != std::string_view::npos;
      for (size_t i = 0; i + 1 < args.size() && !elsewhere; ++i) {
        elsewhere = args[i].find(static_cast<char>(b)) != std::string::npos;
      }
      if (!elsewhere && text.find(static_cast<char>(b)) != std::string::npos) std::abort();
    }
  }
  // Quoting: any non-empty text without a double quote splits back to itself.
  if (!line.empty() && line.find('"') == std::string_view::npos) {
    const auto back = SplitCommand(QuoteArg(line));
    if (back.size() != 1 || back[0] != line) std::abort();
  }
  return 0;
}
