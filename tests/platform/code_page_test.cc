#include "platform/code_page.h"

#include <gtest/gtest.h>

#include "platform/hub_error.h"

namespace grd {
namespace {

TEST(CodePageTest, EncodesUtf8IntoWindows1252) {
  struct Case {
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"plain ASCII ;:?", "plain ASCII ;:?"},
      {"caf\xC3\xA9", "caf\xE9"},                  // é
      {"\xE2\x82\xAC 5", "\x80 5"},                // €
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},  // “q”
      {"a\xE4\xB8\xAD"
       "b",
       "a?b"},                    // a CJK character
      {"\xF0\x9F\x98\x80", "?"},  // outside the BMP
      {"x\xC3", "x?"},            // cut short at the end
      {"\xE2\x82"
       "A",
       "?A"},                   // cut short: one "?" for the sequence
      {"\xC0\xAF\xFF", "???"},  // overlong, invalid byte
      {"\xED\xA0\x80", "???"},  // a surrogate
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToCodePage(c.utf8, "windows-1252"), c.bytes) << testing::PrintToString(c.utf8);
  }
}

TEST(CodePageTest, DecodesBytesAndMarksTheUnmapped) {
  EXPECT_EQ(FromCodePage("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(FromCodePage("\x81"), "\xEF\xBF\xBD");  // no character in windows-1252
  // Every mapped byte comes back as itself; windows-1252 leaves five bytes unmapped.
  int unmapped = 0;
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string utf8 = FromCodePage(byte);
    if (utf8 == "\xEF\xBF\xBD") {
      ++unmapped;
      EXPECT_EQ(ToCodePage(utf8), "?");
    } else {
      EXPECT_EQ(ToCodePage(utf8), byte) << b;
    }
  }
  EXPECT_EQ(unmapped, 5);
}

TEST(CodePageTest, OtherSingleByteCodePages) {
  EXPECT_EQ(ToCodePage("\xC5\xA1\xE2\x82\xAC", "windows-1250"), "\x9A\x80");  // š€
  EXPECT_EQ(ToCodePage("\xC3\xA9\xE2\x82\xAC", "ISO-8859-1"), "\xE9?");
  EXPECT_EQ(FromCodePage("\x80", "iso-8859-1"), "\xC2\x80");
  // Not ASCII below 0x80: the "?" is the code page's own.
  EXPECT_EQ(ToCodePage("A\xE4\xB8\xAD", "IBM037"), "\xC1\x6F");
}

TEST(CodePageTest, RefusesUnknownAndMultiByteCodePages) {
  for (const char* name : {"no-such-code-page", "UTF-8", "SHIFT_JIS", "UTF-16"}) {
    EXPECT_THROW(CodePage::Find(name), HubError) << name;
  }
  EXPECT_EQ(&CodePage::Find("Windows-1252"), &CodePage::Find("WINDOWS-1252"));
}

}  // namespace
}  // namespace grd
