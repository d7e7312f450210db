#include "platform/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brimvale {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// Every walk of the program agrees on these: overlong forms, surrogates and
// values past U+10FFFF are ill-formed, and each maximal ill-formed piece is
// one replacement character.
TEST(Utf8, ValidityAndLossyDecodingAgree) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"Thư mục ộ 😀", true, "Thư mục ộ 😀"},
      {"a\xFF" "b", false, "a" + kFFFD + "b"},
      {"\xC0\xA0", false, kFFFD + kFFFD},          // overlong blank
      {"\xE0\x80\xAF", false, kFFFD + kFFFD + kFFFD},  // overlong "/"
      {"\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},  // a surrogate
      {"\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
      {"\xE2\x82", false, kFFFD},                   // cut short: one piece
      {"\xE2\x82" "x", false, kFFFD + "x"},
      {"\xF0\x9F\x98", false, kFFFD},
      {"\x80\x80", false, kFFFD + kFFFD},           // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    EXPECT_TRUE(valid_utf8(utf8_lossy(c.in))) << c.in;
  }
}

TEST(Utf8, DecodeGivesTheScalarValueAndLength) {
  EXPECT_EQ(decode_utf8_at("ộ", 0).cp, U'ộ');
  EXPECT_EQ(decode_utf8_at("ộ", 0).len, 3u);
  EXPECT_EQ(decode_utf8_at("😀", 0).cp, U'😀');
  auto bad = decode_utf8_at("\xE2\x82" "x", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.cp, U'\uFFFD');
  EXPECT_EQ(bad.len, 2u);
  std::string out;
  for (char32_t c : {U'a', U'é', U'ộ', U'😀'}) append_utf8(out, c);
  EXPECT_EQ(out, "aéộ😀");
}

TEST(Utf8, PrefixCutsBetweenCharactersOnly) {
  EXPECT_EQ(utf8_prefix("héllo", 2), "hé");
  EXPECT_EQ(utf8_prefix("😀😀", 1), "😀");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
  EXPECT_EQ(utf8_prefix("\xE2\x82" "xy", 2), "\xE2\x82" "x");  // the broken piece is one
}

TEST(Utf8, TrimTakesOnlyWellFormedWhiteSpace) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\xC2\xA0\t"), "a b");
  // An overlong blank is not a blank: another walker once took it for one.
  EXPECT_EQ(trim_white_space("\xC0\xA0" "a" "\xC0\xA0"), "\xC0\xA0" "a" "\xC0\xA0");
  EXPECT_EQ(trim_white_space("a\x80 "), "a\x80");
}

TEST(Utf8, LowerCaseIsUnicodeWide) {
  EXPECT_EQ(to_lower_unicode("ĐÃ HUỶ ABC"), "đã huỷ abc");
  EXPECT_EQ(to_lower_unicode("a\xFF"), "a" + kFFFD);
  // Plain ASCII takes a shorter road to the same answer.
  EXPECT_EQ(to_lower_unicode("F00001.BIN.Part @[`{~"), "f00001.bin.part @[`{~");
  EXPECT_EQ(to_lower_unicode(std::string("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace brimvale
