// Real camera JPEGs keep their maker notes in the EXIF sub-directory: with
// maker-note previews off they give only what their directory chain holds;
// switched on, each of these yields its note's preview at its size, owned
// by a node under the maker-note entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "exif/makernotes/makernote.h"
#include "front/choice.h"
#include "support/fixtures.h"

namespace zan {
namespace {

class MakerNoteCorpus : public test::ExifUnitTest {
 protected:
  void SetUp() override {
    test::ExifUnitTest::SetUp();
    RegisterMakerNoteUnit();
  }
};

// Does the node lie under (or is it) a maker-note entry?
bool UnderMakerNote(const TzanMetaObject* node) {
  for (; node != nullptr; node = node->Owner())
    if (dynamic_cast<const TzanExifMakerNoteEntryEx*>(node) != nullptr) return true;
  return false;
}

TEST_F(MakerNoteCorpus, CameraNotesYieldTheirPreviewsOnlyWhenSwitchedOn) {
  struct Row {
    const char* file;
    int32_t width, height;
    bool chosenFor256;  // the note's preview is the one tried first for a 256 box
  };
  const Row rows[] = {
      {"jpeg_makernote/Casio_EX-Z3.jpg", 320, 240, true},
      {"jpeg_makernote/35-empty.jpg", 320, 240, true},
      {"jpeg_makernote/Nikon_D100.jpg", 570, 375, true},
      // Its EXIF thumbnail (256 x 199) is nearer to the box.
      {"jpeg_makernote/Nikon_D60.jpg", 570, 375, false},
      {"jpeg_makernote/exiv2-nikon-d70.jpg", 564, 372, true},
      {"jpeg_makernote/Pentax_ist_D.jpg", 640, 480, true},
      {"jpeg_makernote/Sigma_DP1.jpg", 640, 480, true},
      {"jpeg_makernote/Sony_Ericsson_C905c.jpg", 320, 240, true},
  };
  ZAN_REQUIRE_CORPUS();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::optional<std::string> path = test::CorpusFile(row.file);
    if (!path) continue;  // the failure names the file
    const std::vector<uint8_t> bytes = test::ReadFileBytes(*path);
    for (bool on : {false, true}) {
      SCOPED_TRACE(on);
      Hooks().makerNotePreviews = on;
      std::unique_ptr<TzanMetaFile> file = LoadFile(bytes);
      ASSERT_NE(file, nullptr);
      const std::vector<TzanThumbnailRef> previews = ListThumbnails(*file);
      int fromNote = -1;
      for (size_t i = 0; i < previews.size(); ++i)
        if (UnderMakerNote(previews[i].owner)) fromNote = int(i);
      if (!on) {
        EXPECT_EQ(fromNote, -1);
        continue;
      }
      ASSERT_GE(fromNote, 0);
      EXPECT_EQ(previews[size_t(fromNote)].size, (TSize{row.width, row.height}));
      const int32_t best = FindBestThumbnail(previews, 256, 256, {});
      EXPECT_EQ(best == fromNote, row.chosenFor256);
    }
  }
}

}  // namespace
}  // namespace zan
