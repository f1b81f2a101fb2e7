#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

namespace korvane::i18n {
namespace {

TEST(I18n, CatalogueSize) { EXPECT_EQ(Catalogue().size(), 316u); }

}  // namespace
}  // namespace korvane::i18n
