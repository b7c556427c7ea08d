// Code-page text, property-set stream names and file-time texts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace zan {
namespace {

TEST(CodePage, Conversions) {
  struct Case {
    uint32_t codePage;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {932, "\x93\xfa\x96\x7b", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {65001, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {1200, std::string("A\0\xAC\x20", 4), "A\xE2\x82\xAC"},
      {28591, "\xE9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    auto text = CodePageToUtf8(c.bytes, c.codePage);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.utf8);
  }
  EXPECT_FALSE(CodePageToUtf8("abc", 12345).has_value());
  EXPECT_FALSE(CodePageToUtf8("\xFF\xFE", 65001).has_value());
  EXPECT_EQ(SystemCodePageToUtf8("abc"), "abc");
  EXPECT_FALSE(SystemCodePageToUtf8("\x81\xE9").empty());  // never fails
}

// Text read one character at a time, as text drawing reads it: double-byte
// characters take two bytes, bytes a code page does not define give U+FFFD
// for one byte each, and the rest of the text still reads.
TEST(CodePage, Characters) {
  struct Case {
    uint32_t codePage;
    std::string bytes;
    std::vector<std::pair<char32_t, uint32_t>> chars;  // code point, bytes taken
  } cases[] = {
      {1252, "a\x80\xE9", {{U'a', 1}, {U'\u20AC', 1}, {U'\u00E9', 1}}},
      {936, "\xD6\xD0" "a\xCE\xC4", {{U'\u4E2D', 2}, {U'a', 1}, {U'\u6587', 2}}},  // GB2312
      {932, "\x93\xfa\xB1", {{U'\u65E5', 2}, {U'\uFF71', 1}}},                // a half-width kana
      {949, "\xC7\xD1", {{U'\uD55C', 2}}},
      {950, "\xA4\xA4", {{U'\u4E2D', 2}}},
      {1251, "\xCF", {{U'\u041F', 1}}},
      {1253, "\xE1", {{U'\u03B1', 1}}},
      {1255, "\xF9", {{U'\u05E9', 1}}},
      {874, "\xA1", {{U'\u0E01', 1}}},
      {936, "\xD6", {{U'\uFFFD', 1}}},  // a lead byte at the end
      {936, "\xD6\xD0\xD6", {{U'\u4E2D', 2}, {U'\uFFFD', 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " " << c.bytes.size() << " bytes");
    auto chars = CodePageCharacters(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.codePage);
    ASSERT_TRUE(chars.has_value());
    ASSERT_EQ(chars->size(), c.chars.size());
    for (size_t i = 0; i < c.chars.size(); ++i) {
      EXPECT_EQ(uint32_t((*chars)[i].code), uint32_t(c.chars[i].first)) << i;
      EXPECT_EQ((*chars)[i].bytes, c.chars[i].second) << i;
    }
  }
  EXPECT_FALSE(CodePageCharacters(reinterpret_cast<const uint8_t*>("a"), 1, 12345).has_value());
  EXPECT_TRUE(CodePageCharacters(nullptr, 0, 1252).value().empty());
}

TEST(CodePage, PropertySetStreamNames) {
  const uint8_t summary[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                               0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  const uint8_t doc[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                           0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
  uint8_t user[16];
  std::copy(doc, doc + 16, user);
  user[0] = 0x05;
  EXPECT_EQ(FmtIdToPropStgName(summary), u"\x05SummaryInformation");
  EXPECT_EQ(FmtIdToPropStgName(doc), u"\x05" u"DocumentSummaryInformation");
  EXPECT_EQ(FmtIdToPropStgName(user), u"\x05" u"DocumentSummaryInformation");
  // Any other identifier: 26 characters of the 32-letter alphabet, one
  // name per identifier.
  std::set<std::u16string> names;
  for (int i = 0; i < 64; ++i) {
    uint8_t id[16] = {};
    id[i / 4] = uint8_t(1u << (i % 4 * 2));
    const std::u16string name = FmtIdToPropStgName(id);
    ASSERT_EQ(name.size(), 27u);
    EXPECT_EQ(name[0], 5);
    for (size_t k = 1; k < name.size(); ++k)
      EXPECT_TRUE((name[k] >= u'a' && name[k] <= u'z') || (name[k] >= u'A' && name[k] <= u'Z') ||
                  (name[k] >= u'0' && name[k] <= u'5'));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 64u);
}

TEST(CodePage, FileTimes) {
  EXPECT_EQ(FileTimeToText(0), "");
  // 2001-09-09 01:46:40 UTC, shown in local time: a day either side.
  const std::string text = FileTimeToText(116444736000000000ULL + 1000000000ULL * 10000000ULL);
  ASSERT_EQ(text.size(), 19u);
  EXPECT_EQ(text.substr(0, 9), "2001-09-0");
  EXPECT_EQ(text[10], ' ');
}

}  // namespace
}  // namespace zan
