// Real office documents and FlashPix camera files: the previews each one
// gives (or, by design, does not give).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ole2/ole2_properties.h"
#include "front/formats.h"
#include "front/pipeline.h"
#include "jpeg/jpeg_file.h"
#include "meta/buffered_stream.h"
#include "platform/codecs.h"
#include "support/fixtures.h"

namespace zan {
namespace {

using Bytes = std::vector<uint8_t>;

// The first picture a document offers, or nothing.
Bytes FirstDocumentPreview(const std::string& path, int* offers) {
  TFileStream file(path);
  TzanBufferedStream stream(&file, false);
  TzanBudget budget(stream.Size());
  Bytes first;
  *offers = 0;
  OLE2DocumentPreviews(stream, budget, [&](TStream& picture) {
    if ((*offers)++ == 0) {
      first.resize(size_t(picture.Size()));
      picture.SetPosition(0);
      picture.ReadBuffer(first.data(), int64_t(first.size()));
    }
    return false;
  });
  return first;
}

TEST(OLE2Corpus, OfficeDocuments) {
  LoadModule();
  struct Case {
    const char* file;
    int width, height;  // the metafile's natural size; 0 for none
    bool enhanced;      // an EMF as stored, else a placeable WMF made for it
  } cases[] = {
      {"ole2/pictures.ppt", 160, 124, false},
      {"ole2/testControlCharacters.doc", 181, 256, false},
      // Its thumbnail is an enhanced metafile (clipboard format 14).
      {"ole2/testVISIO.vsd", 1204, 1702, true},
      // A summary-information stream without a thumbnail.
      {"ole2/testWORD.doc", 0, 0, false},
  };
  ZAN_REQUIRE_CORPUS();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::string> path = test::CorpusFile(c.file);
    if (!path) continue;  // the failure names the file
    int offers = 0;
    const Bytes picture = FirstDocumentPreview(*path, &offers);
    if (c.width == 0) {
      EXPECT_EQ(offers, 0);
      continue;
    }
    ASSERT_GE(picture.size(), 88u);
    if (c.enhanced)
      EXPECT_EQ(Bytes(picture.begin() + 40, picture.begin() + 44), (Bytes{' ', 'E', 'M', 'F'}));
    else
      EXPECT_EQ(Bytes(picture.begin(), picture.begin() + 4), (Bytes{0xD7, 0xCD, 0xC6, 0x9A}));
    TMemoryStream s(picture.data(), picture.size());
    int32_t width = 0, height = 0;
    EXPECT_TRUE(MetafileSize(s, width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // And the module draws it.
    TFileStream file(*path);
    TzanBufferedStream stream(&file, false);
    ZanHBITMAP bitmap = StreamPreview(stream, 128, 128);
    EXPECT_NE(bitmap, nullptr);
    if (bitmap != nullptr) zanGdiDeleteObject(bitmap);
  }
}

TEST(OLE2Corpus, FlashPixCameraFiles) {
  LoadModule();
  struct Case {
    const char* file;
    TSize size;
  } cases[] = {
      {"jpeg_appn_flashpix/Kodak_DX6490.jpg", {360, 480}},
      {"jpeg_appn_flashpix/Kodak_Z1012_IS.jpg", {640, 480}},
  };
  ZAN_REQUIRE_CORPUS();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::string> path = test::CorpusFile(c.file);
    if (!path) continue;  // the failure names the file
    TFileStream file(*path);
    TzanBufferedStream stream(&file, false);
    auto jpeg = JpegFileClass().Create();
    jpeg->LoadFromStream(stream);
    bool found = false;
    for (const TzanThumbnailRef& ref : ListThumbnails(*jpeg)) {
      if (ref.owner->FullName().rfind("TzanJpegFile.FPXR2.", 0) != 0) continue;
      found = true;
      EXPECT_EQ(ref.size, c.size);
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace zan
