#include "response/codes.hpp"

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"

namespace korvane::response {
namespace {

// A message is a catalogue key, or a text the catalogue does not hold: an
// English catalogue text would go out untranslated to Chinese requests.
TEST(Codes, MessagesAreKeysOrUntranslatedTexts) {
  for (const Code* code : codes::kAll) {
    const std::string_view m = code->message;
    if (m.empty() || i18n::HasKey(m)) continue;
    EXPECT_FALSE(i18n::KeyOfEnglish(m)) << code->number << " \"" << m << "\" is catalogue text; use its key";
  }
}

TEST(Codes, NumbersAndStatusesInRange) {
  for (const Code* code : codes::kAll) {
    EXPECT_GE(code->number, 10000) << code->message;
    EXPECT_LT(code->number, 11000) << code->message;
    EXPECT_GE(code->status, 400) << code->number;
    EXPECT_LT(code->status, 600) << code->number;
  }
}

}  // namespace
}  // namespace korvane::response
