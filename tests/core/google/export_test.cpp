/*
 * Checks the mapping from a Drive mime type to its export mime type and file extension, and the
 * test for Google-native kinds that have no export. Both are pure functions of the string, so
 * these tests need no client and no fake.
 */
#include "core/google/export.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimvale {
namespace {

TEST(ExportType, GivesTheFourOfficeAndPngExportsAndNothingElse) {
  struct Case {
    const char* mime;
    const char* export_mime;  // nullptr: no export
    const char* ext;
  };
  // Matching is exact: a capital first letter or a trailing space gives no export, the same as
  // forms, folders, plain files and the empty string.
  const Case cases[] = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.google-apps.spreadsheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.google-apps.drawing", "image/png", "png"},
      {"application/vnd.google-apps.form", nullptr, nullptr},
      {"application/vnd.google-apps.folder", nullptr, nullptr},
      {"Application/vnd.google-apps.document", nullptr, nullptr},
      {"application/vnd.google-apps.document ", nullptr, nullptr},
      {"application/pdf", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    auto e = export_type(c.mime);
    // A null export_mime marks a case where export_type must return an empty result, so only
    // exportable kinds dereference e.
    if (c.export_mime == nullptr) {
      EXPECT_FALSE(e);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->mime, c.export_mime);
      EXPECT_EQ(e->ext, c.ext);
    }
  }
}

TEST(IsUnexportable, TrueOnlyForOtherGoogleNativeKinds) {
  // True for any case-exact "application/vnd.google-apps." prefix other than the folder kind and
  // the four exportable kinds, even with nothing after the dot. The bare prefix without the dot is
  // false, and so is any capitalised form.
  const std::pair<const char*, bool> cases[] = {
      {"application/vnd.google-apps.form", true},
      {"application/vnd.google-apps.shortcut", true},
      {"application/vnd.google-apps.site", true},
      {"application/vnd.google-apps.", true},
      {"application/vnd.google-apps.folder", false},
      {"application/vnd.google-apps.document", false},
      {"application/vnd.google-apps.spreadsheet", false},
      {"application/vnd.google-apps.presentation", false},
      {"application/vnd.google-apps.drawing", false},
      {"Application/vnd.google-apps.document", false},
      {"Application/vnd.google-apps.form", false},
      {"application/vnd.google-apps", false},
      {"application/pdf", false},
      {"", false},
  };
  for (const auto& [mime, want] : cases) EXPECT_EQ(is_unexportable(mime), want) << mime;
}

}  // namespace
}  // namespace brimvale
