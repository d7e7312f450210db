/*
 * Checks how a Dest is read from JSON and written back. It covers the object form keyed by `t`,
 * the positional array form, defaults for fields left out, the exact error text for each bad
 * input, how repeated keys are handled, and the label each kind shows. Reading goes through
 * json::read_parsed on an already parsed value, or json::read_text on raw text. Writing goes
 * through dest_to_json and json::dump_compact, so each expected string also fixes the key order.
 */
#include "core/lib/dest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/write.hpp"

namespace brimvale {
namespace {

// A destination as a page argument is read (Args reads it by the record).
Result<Dest> read(const char* text) { return json::read_parsed<Dest>(nlohmann::json::parse(text)); }

TEST(DestRead, FormsAndDefaults) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Each written form lists every field of its kind in a fixed order: drive writes t, k, id, path;
  // photos writes t, k, album, title; nas writes t, path. Keys foreign to the kind, such as album,
  // title or z on a drive, are dropped, and a missing path, album or title is written as an empty
  // string.
  const Case cases[] = {
      {R"({"t":"drive","k":"a","id":"root","path":"Ảnh/2024"})",
       R"({"t":"drive","k":"a","id":"root","path":"Ảnh/2024"})"},
      {R"({"k":"a","id":"x","t":"drive"})", R"({"t":"drive","k":"a","id":"x","path":""})"},
      {R"({"t":"drive","k":"a","id":"","album":"b","title":"c","z":null})",
       R"({"t":"drive","k":"a","id":"","path":""})"},
      {R"({"t":"photos","k":"a"})", R"({"t":"photos","k":"a","album":"","title":""})"},
      {R"({"t":"photos","k":"a","album":"AL","title":"T"})", R"({"t":"photos","k":"a","album":"AL","title":"T"})"},
      {R"({"t":"nas","path":"\\\\nas\\share"})", R"({"t":"nas","path":"\\\\nas\\share"})"},
      {R"(["drive","a","id1"])", R"({"t":"drive","k":"a","id":"id1","path":""})"},
      {R"(["drive","a","id1","p"])", R"({"t":"drive","k":"a","id":"id1","path":"p"})"},
      {R"(["photos","a"])", R"({"t":"photos","k":"a","album":"","title":""})"},
      {R"(["nas","/mnt/nas"])", R"({"t":"nas","path":"/mnt/nas"})"},
  };
  for (const auto& c : cases) {
    auto d = read(c.text);
    // ASSERT ends the whole test at the first failing case, so *d below is never read from an
    // error.
    ASSERT_TRUE(d) << c.text << ": " << d.error().text();
    EXPECT_EQ(json::dump_compact(dest_to_json(*d)), c.written) << c.text;
    // What was written reads back as the same record.
    auto again = read(c.written);
    ASSERT_TRUE(again);
    EXPECT_EQ(json::dump_compact(dest_to_json(*again)), c.written);
  }
}

TEST(DestRead, Messages) {
  // A missing or unreadable `t` is reported before any other field, even for an empty array, and
  // the tag must match exactly, with no case folding or trimming. In array form the length counts
  // elements after the tag: ["drive","a"] has 1 of the 3 fields, and ["drive","a","b","c","d"] has
  // 4, which is too many for a variant that takes 3.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"k":"a","id":"x"})", "missing field `t`"},
      {R"([])", "missing field `t`"},
      {R"({"t":"Drive","k":"a","id":"x"})", "unknown variant `Drive`, expected one of `drive`, `photos`, `nas`"},
      {R"({"t":" drive","k":"a","id":"x"})", "unknown variant ` drive`, expected one of `drive`, `photos`, `nas`"},
      {R"({"t":1,"k":"a","id":"x"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"t":null})", "invalid type: null, expected variant identifier"},
      {R"("drive")", R"(invalid type: string "drive", expected internally tagged enum Dest)"},
      {R"(null)", "invalid type: null, expected internally tagged enum Dest"},
      {R"({"t":"drive","k":"a"})", "missing field `id`"},
      {R"({"t":"drive","id":"x"})", "missing field `k`"},
      {R"({"t":"photos"})", "missing field `k`"},
      {R"({"t":"nas"})", "missing field `path`"},
      {R"({"t":"drive","k":"a","id":"x","path":null})", "invalid type: null, expected a string"},
      {R"({"t":"drive","k":5,"id":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"t":"photos","k":"a","title":["x"]})", "invalid type: sequence, expected a string"},
      {R"(["drive","a"])", "invalid length 1, expected struct variant Dest::Drive with 3 elements"},
      {R"(["photos"])", "invalid length 0, expected struct variant Dest::Photos with 3 elements"},
      {R"(["nas"])", "invalid length 0, expected struct variant Dest::Nas with 1 element"},
      {R"(["drive","a","b","c","d"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["nas","a","b"])", "invalid length 2, expected 1 element in sequence"},
  };
  for (auto [text, message] : cases) {
    auto d = read(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().text(), message) << text;
  }
}

// read_text sees the raw text and names a repeated key in its error. nlohmann::json::parse has
// already merged duplicates before read_parsed runs, so the parsed form cannot fail this way and
// yields "b".
TEST(DestRead, RepeatedKeysFailOnlyInText) {
  auto t_twice = json::read_text<Dest>(R"({"t":"nas","path":"a","t":"nas"})");
  ASSERT_FALSE(t_twice);
  EXPECT_EQ(t_twice.error().text(), "duplicate field `t`");
  auto path_twice = json::read_text<Dest>(R"({"t":"nas","path":"a","path":"b"})");
  ASSERT_FALSE(path_twice);
  EXPECT_EQ(path_twice.error().text(), "duplicate field `path`");
  // A parsed value keeps the later key.
  auto parsed = read(R"({"t":"nas","path":"a","path":"b"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<DestNas>(*parsed).path, "b");
}

TEST(DestLabel, EveryForm) {
  // A label is the kind, "›", the place, then the account in parentheses (NAS has no account). A
  // drive with an empty path shows the fixed root text whatever its id. For photos, a non-empty
  // title, even blanks, gives the new-album text with the title quoted; otherwise a non-empty
  // album gives the album text, and with neither it shows the library text.
  const std::pair<Dest, const char*> cases[] = {
      {DestDrive{"acc", "root", ""}, "Drive › Drive của tôi (acc)"},
      {DestDrive{"acc", "", "Ảnh/2024"}, "Drive › Ảnh/2024 (acc)"},
      {DestDrive{"", "x", ""}, "Drive › Drive của tôi ()"},
      {DestPhotos{"acc", "", ""}, "Google Photos › thư viện (acc)"},
      {DestPhotos{"acc", "AL1", ""}, "Google Photos › album (acc)"},
      {DestPhotos{"acc", "AL1", "Hè"}, "Google Photos › album mới “Hè” (acc)"},
      {DestPhotos{"acc", "", "  "}, "Google Photos › album mới “  ” (acc)"},
      {DestPhotos{"", "", ""}, "Google Photos › thư viện ()"},
      {DestNas{"\\\\nas\\ảnh"}, "NAS › \\\\nas\\ảnh"},
      {DestNas{""}, "NAS › "},
  };
  for (const auto& [d, label] : cases) EXPECT_EQ(dest_label(d), label);
}

}  // namespace
}  // namespace brimvale
