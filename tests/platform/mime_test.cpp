#include "platform/mime.hpp"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(Mime, TypesByFileName) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"IMG_0001.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.Png", "image/png"},
      {"clip.heic", "image/heic"},
      {"clip.mp4", "video/mp4"},
      {"clip.MOV", "video/quicktime"},
      {"báo cáo.pdf", "application/pdf"},
      {"notes.txt", "text/plain"},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      // Only the text after the last dot counts.
      {"backup.pdf.gz", "application/gzip"},
      {"photo.jpg.unknownext", "application/octet-stream"},
      // No extension: no dot, a dot only at the start, a dot at the end, "..".
      {"Makefile", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {".txt", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"", "application/octet-stream"},
      // An extension that is not valid UTF-8, and one far longer than any known.
      {"x.\xff\xfe", "application/octet-stream"},
      {"x.jpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpgjpg",
       "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_file_name(c.name), c.type) << c.name;
}

TEST(Mime, ExtensionLookupIgnoresCaseAndKeepsTheFirstTypeListed) {
  EXPECT_EQ(mime_for_extension("JpG"), "image/jpeg");
  // "chm" is listed under the HTML help type first and a chemistry type later.
  EXPECT_EQ(mime_for_extension("CHM"), "application/vnd.ms-htmlhelp");
  EXPECT_EQ(mime_for_extension(""), std::nullopt);
  EXPECT_EQ(mime_for_extension("no-such-extension"), std::nullopt);
}

TEST(Mime, FileExtension) {
  EXPECT_EQ(file_extension("a.tar.gz"), "gz");
  EXPECT_EQ(file_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(file_extension("a."), std::nullopt);
  EXPECT_EQ(file_extension("a"), std::nullopt);
}

}  // namespace
}  // namespace brimvale
