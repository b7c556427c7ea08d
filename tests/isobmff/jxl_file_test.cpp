// JPEG XL files as registered classes: the container's codestream (whole or
// in parts) and Exif box as previews with the codestream's orientation,
// damaged containers, and the thumbnails the pipeline makes of them (one
// turn, never two).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "front/detect.h"
#include "isobmff/jxl_file.h"
#include "isobmff/jxl_test_support.h"
#include "meta/buffered_stream.h"

namespace zan::test {
namespace {

JxlEncodeOptions Fast(int32_t orientation = 1) {
  JxlEncodeOptions o;
  o.effort = 1;
  o.orientation = orientation;
  return o;
}

struct Loaded {
  std::unique_ptr<TzanMetaFile> file;
  std::vector<TzanThumbnailRef> previews;
};

// Loads the bytes with the class the registry chooses, within `budget`
// when given (the caller keeps it alive with the file).
Loaded Load(const JxlBytes& bytes, TzanBudget* budget = nullptr) {
  LoadModule();
  TReadOnlyMemoryStream source(bytes.data(), bytes.size());
  TzanBufferedStream stream(&source, false);
  Loaded out;
  const TzanMetaFileClass* cls = FindMetaFileClass(stream);
  EXPECT_NE(cls, nullptr);
  if (cls == nullptr) return out;
  out.file = cls->Create();
  if (budget != nullptr) out.file->SetBudget(budget);
  out.file->LoadFromStream(stream);
  out.previews = ListThumbnails(*out.file);
  return out;
}

JxlBytes Bytes(const TzanThumbnailRef& ref) { return OwnPreviewOf(*ref.owner); }

std::string TypeOf(const TzanThumbnailRef& ref) {
  TzanMemoryStream& s = *ref.owner->FThumbnailStream;
  s.SetPosition(0);
  return GetGraphicFileType(s);
}

TEST(JxlFile, ClassesClaimBothSignatures) {
  LoadModule();
  const JxlBytes codestream = JxlEncode(TestPattern(64, 48), Fast());
  struct Case {
    const char* name;
    JxlBytes bytes;
    const TzanMetaFileClass* cls;
  };
  JxlBytes notHeader = {0xFF, 0x0A};
  for (const Case& c : {Case{"bare", codestream, &JxlCodestreamFileClass()},
                        Case{"container", JxlContainer(codestream), &JxlFileClass()},
                        Case{"two bytes only", notHeader, nullptr}}) {
    TReadOnlyMemoryStream s(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(FindMetaFileClass(s), c.cls) << c.name;
  }
  // The module tells the host both signatures.
  const std::string detect = BuildDetectString(2047);
  EXPECT_NE(detect.find("([0]=255&[1]=10)"), std::string::npos) << detect;
  EXPECT_NE(detect.find(R"(([0]=0&[1]=0&[2]=0&[3]=12&[4]="J"&[5]="X"&[6]="L"&[7]=" "))"), std::string::npos)
      << detect;
}

TEST(JxlFile, ContainerOffersItsCodestreamAndItsExifThumbnail) {
  const JxlBytes codestream = JxlEncode(TestPattern(800, 600), Fast(6));
  const JxlBytes exif = JxlExifBody(6, 160, 120);
  // The codestream whole, and in parts of every size down to a byte.
  for (const std::vector<size_t>& cuts :
       {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{5, 6, 100, codestream.size() - 1}}) {
    const Loaded l = Load(JxlContainer(codestream, exif, cuts));
    EXPECT_STREQ(l.file->ClassName(), "TzanJxlFile");
    ASSERT_EQ(l.previews.size(), 2u) << cuts.size();
    // File order: the Exif thumbnail, then the codestream.
    EXPECT_EQ(TypeOf(l.previews[0]), "jpg");
    EXPECT_EQ(l.previews[0].size, (TSize{160, 120}));
    EXPECT_EQ(TypeOf(l.previews[1]), "jxl");
    EXPECT_EQ(l.previews[1].size, (TSize{800, 600}));
    EXPECT_EQ(Bytes(l.previews[1]), codestream) << "the parts joined: a bare codestream";
    // Both take the codestream's orientation.
    EXPECT_EQ(l.previews[0].owner->FThumbnailRotateMirror, 6);
    EXPECT_EQ(l.previews[1].owner->FThumbnailRotateMirror, 6);
  }
  // A bare codestream: itself.
  const Loaded bare = Load(codestream);
  ASSERT_EQ(bare.previews.size(), 1u);
  EXPECT_EQ(Bytes(bare.previews[0]), codestream);
  EXPECT_EQ(bare.previews[0].owner->FThumbnailRotateMirror, 6);
}

TEST(JxlFile, DamagedContainersKeepWhatHoldsUp) {
  const JxlBytes codestream = JxlEncode(TestPattern(400, 300), Fast());
  const JxlBytes exif = JxlExifBody(1, 64, 48);
  const JxlBytes head = BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}), Box("ftyp", BoxStr("jxl "))});
  const JxlBytes part0(codestream.begin(), codestream.begin() + 100);
  const JxlBytes part1(codestream.begin() + 100, codestream.begin() + 200);
  const JxlBytes part2(codestream.begin() + 200, codestream.end());
  struct Case {
    const char* name;
    JxlBytes bytes;
    size_t codestreamBytes;  // 0: no codestream preview
    bool exifThumbnail;
  };
  const std::vector<Case> cases = {
      {"parts out of order: the codestream ends before the stray part",
       BoxCat({head, Box("jxlp", BoxCat({BE32(0), part0})), Box("jxlp", BoxCat({BE32(0x80000002u), part2})),
               Box("jxlp", BoxCat({BE32(1), part1}))}),
       100, false},
      {"a part numbered twice",
       BoxCat({head, Box("jxlp", BoxCat({BE32(0), part0})), Box("jxlp", BoxCat({BE32(0), part1}))}), 100, false},
      {"parts after the last one are not taken",
       BoxCat({head, Box("jxlp", BoxCat({BE32(0x80000000u), codestream})), Box("jxlp", BoxCat({BE32(1), part1}))}),
       codestream.size(), false},
      {"jxlc and jxlp: the first kind met",
       BoxCat({head, Box("jxlc", codestream), Box("jxlp", BoxCat({BE32(0x80000000u), part1}))}), codestream.size(),
       false},
      {"codestream box claims more than the file", BoxCat({head, Box("Exif", exif), Box("jxlc", part0, 100000)}),
       100, true},
      {"64-bit size beyond any file", BoxCat({head, Box("Exif", exif), Box64("jxlc", codestream, ~0ull >> 1)}),
       codestream.size(), true},
      {"a size smaller than its header ends the walk",
       BoxCat({head, Box("Exif", exif), Box("free", {}, 4), Box("jxlc", codestream)}), 0, true},
      {"Exif offset past its box", BoxCat({head, Box("Exif", BoxCat({BE32(1000), exif})), Box("jxlc", codestream)}),
       codestream.size(), false},
      {"Exif box shorter than its offset field", BoxCat({head, Box("Exif", {0, 0}), Box("jxlc", codestream)}),
       codestream.size(), false},
      {"Exif box that claims the rest of the file", BoxCat({head, Box("Exif", exif, 1u << 30)}), 0, true},
      {"part shorter than its number", BoxCat({head, Box("jxlp", {0, 0}), Box("jxlc", codestream)}), 0, false},
      {"no codestream header in the codestream box", BoxCat({head, Box("jxlc", BoxStr("not a codestream"))}), 0,
       false},
  };
  for (const Case& c : cases) {
    const Loaded l = Load(c.bytes);
    ASSERT_NE(l.file, nullptr) << c.name;
    size_t found = 0;
    bool exifThumbnail = false;
    for (const TzanThumbnailRef& ref : l.previews) {
      if (TypeOf(ref) == "jxl") found = Bytes(ref).size();
      if (TypeOf(ref) == "jpg") exifThumbnail = true;
    }
    EXPECT_EQ(found, c.codestreamBytes) << c.name;
    EXPECT_EQ(exifThumbnail, c.exifThumbnail) << c.name;
  }
}

TEST(JxlFile, ACodestreamTooLargeForTheBudgetLeavesTheExifThumbnail) {
  const JxlBytes codestream = JxlEncode(TestPattern(1200, 800), Fast());
  ASSERT_GT(codestream.size(), 64u * 1024);
  const JxlBytes file = JxlContainer(codestream, JxlExifBody(1, 64, 48));
  // Room for the nodes and the Exif box, not for the codestream.
  TzanBudget budget = TzanBudget::WithLimit(48 * 1024);
  const Loaded l = Load(file, &budget);
  ASSERT_EQ(l.previews.size(), 1u);
  EXPECT_EQ(TypeOf(l.previews[0]), "jpg");
}

TEST(JxlFile, ThumbnailsTurnOnceByTheCodestreamsOrientation) {
  // The codestream's orientation and the Exif one, alike or not: the
  // picture turns by the codestream's alone, once; the Exif thumbnail,
  // used when the codestream cannot be drawn, the same way.
  const Bitmap32 source = Smooth(900, 600, 21);
  struct Case {
    int32_t codestream, exif;
  };
  for (const Case& c : {Case{6, 6}, Case{1, 3}, Case{8, 1}}) {
    const JxlBytes codestream = JxlEncode(source, Fast(c.codestream));
    Bitmap32 upright = source;
    ApplyOrientation(upright, c.codestream);
    const Bitmap32 want = FitLikeTheModule(upright, 128, 128);
    const Bitmap32 got = JxlThumbnail(JxlContainer(codestream, JxlExifBody(c.exif, 90, 60, 21)), 128, 128);
    ASSERT_EQ(got.Width(), want.Width()) << c.codestream << "/" << c.exif;
    EXPECT_LE(CellDistance(got, want), 6) << c.codestream << "/" << c.exif;
    // Only the first 60 bytes of the codestream: the Exif thumbnail, at its
    // own size (never enlarged), turned the same way.
    const JxlBytes cut(codestream.begin(), codestream.begin() + 60);
    const Bitmap32 fallback = JxlThumbnail(JxlContainer(cut, JxlExifBody(c.exif, 90, 60, 21)), 128, 128);
    const bool turned = c.codestream >= 5;
    ASSERT_EQ(fallback.Width(), turned ? 60 : 90) << c.codestream << "/" << c.exif;
    ASSERT_EQ(fallback.Height(), turned ? 90 : 60) << c.codestream << "/" << c.exif;
    EXPECT_LE(CellDistance(fallback, FitLikeTheModule(upright, fallback.Width(), fallback.Height())), 12)
        << c.codestream << "/" << c.exif;
  }
}

}  // namespace
}  // namespace zan::test
