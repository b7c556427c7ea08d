// The corpus's JPEG XL files: each file's previews (the Exif thumbnail's
// bytes as exiftool gives them), the picture the decoder draws for a 256
// box, and the thumbnail held against djxl's decode fitted the same way.
// Prints one line per file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "isobmff/jxl_file.h"
#include "isobmff/jxl_test_support.h"
#include "meta/buffered_stream.h"
#include "platform/jxl_codec.h"

namespace zan::test {
namespace {

const char* PathName(JxlPath path) {
  switch (path) {
    case JxlPath::PreviewFrame: return "preview frame";
    case JxlPath::DcPass: return "1/8 pass";
    case JxlPath::Whole: return "whole";
  }
  return "?";
}

// Skips rather than fails when the corpus folder jxl/ or djxl is missing; exiftool is optional and
// only gates the byte check of Exif thumbnails.
TEST(JxlCorpus, PreviewsAndThumbnailsAgreeWithLibjxlAndExiftool) {
  const auto dir = CorpusDir();
  if (!dir || !std::filesystem::is_directory(*dir / "jxl")) GTEST_SKIP() << "corpus folder jxl/ absent";
  if (!HaveTool("djxl")) GTEST_SKIP() << "djxl absent";
  const bool exiftool = HaveTool("exiftool");
  LoadModule();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*dir / "jxl")) files.push_back(entry.path());
  // directory_iterator gives no fixed order, so sorting keeps the printed lines and any first
  // failure in the same order on every run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const JxlBytes bytes = ReadFileBytes(path.string());
    TReadOnlyMemoryStream source(bytes.data(), bytes.size());
    TzanBufferedStream stream(&source, false);
    const TzanMetaFileClass* cls = FindMetaFileClass(stream);
    ASSERT_NE(cls, nullptr) << path;
    std::unique_ptr<TzanMetaFile> file = cls->Create();
    file->LoadFromStream(stream);
    std::string previews;
    JxlPicture picture;
    for (const TzanThumbnailRef& ref : ListThumbnails(*file)) {
      TzanMemoryStream& s = *ref.owner->FThumbnailStream;
      // Rewinds the thumbnail stream so type detection reads from its first byte, whatever
      // position an earlier reader left.
      s.SetPosition(0);
      const std::string type = GetGraphicFileType(s);
      // Each preview adds "type WxH N B oR", e.g. "jxl 800x600 51234 B o6", with entries joined by
      // a comma.
      previews += (previews.empty() ? "" : ", ") + type + " " + std::to_string(ref.size.cx) + "x" +
                  std::to_string(ref.size.cy) + " " + std::to_string(s.Size()) + " B o" +
                  std::to_string(ref.owner->FThumbnailRotateMirror);
      if (type == "jxl") {
        TReadOnlyMemoryStream codestream(s.Memory(), static_cast<size_t>(s.Size()));
        // The decode is capped at 512 << 20 = 536870912 bytes.
        JxlByteLimit limit(int64_t(512) << 20);
        // With more than one jxl preview, only the last one's decode stays in picture for the
        // printed line.
        picture = JxlDecode(codestream, 256, 256, limit, nullptr);
      } else if (type == "jpg" && exiftool) {
        // exiftool is the oracle for the Exif thumbnail's exact bytes.
        TempDir tmp;
        const std::string out = tmp.Path("thumb.jpg");
        // Paths are single-quoted for the shell; a nonzero exit stops this test at once.
        ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage '" + path.string() + "' > '" + out + "'").c_str()), 0);
        EXPECT_EQ(OwnPreviewOf(*ref.owner), ReadFileBytes(out)) << path;
      }
    }
    // The whole pipeline's thumbnail is set against djxl's decode fitted into the same 256x256
    // box, so both sides share size and fitting.
    const Bitmap32 ours = JxlThumbnail(bytes, 256, 256);
    const std::optional<Bitmap32> reference = DjxlDecode(path.string());
    ASSERT_TRUE(reference.has_value()) << path;
    const Bitmap32 theirs = FitLikeTheModule(*reference, 256, 256);
    const Agreement a = Agree(ours, theirs);
    std::cout << "[jxl corpus] " << path.filename().string() << ": class " << file->ClassName() << "; previews "
              << previews << "; drawn " << PathName(picture.path) << " (factor " << picture.factor << ", "
              << picture.bitmap.Width() << "x" << picture.bitmap.Height() << "); thumbnail " << ours.Width() << "x"
              << ours.Height() << "; against djxl: mean " << a.mean << ", worst " << a.worst << ", PSNR " << a.psnr
              << " dB\n";
    // Sizes are checked first because Agree reports 255 for mean and worst when they differ.
    ASSERT_EQ(ours.Width(), theirs.Width()) << path;
    ASSERT_EQ(ours.Height(), theirs.Height()) << path;
    EXPECT_LE(CellDistance(ours, theirs), 4) << path;
    EXPECT_LT(a.mean, 4.0) << path;
    EXPECT_GT(a.psnr, 28.0) << path;
  }
}

}  // namespace
}  // namespace zan::test
