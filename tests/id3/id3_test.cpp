// ID3 tags: frame sizes of each version, resynchronisation, the end of the
// frame loop, attached pictures as the audio-tag source, hostile sizes, and
// the MP3 files of the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/cache.h"
#include "front/hooks.h"
#include "front/settings.h"
#include "front/pipeline.h"
#include "id3/id3.h"
#include "meta/hooks.h"
#include "platform/system.h"
#include "meta/buffered_stream.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Synchsafe(uint32_t v) {
  return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}
Bytes BigEndian(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A version-3/4 frame: the size as the version writes it (or as given).
Bytes Frame(uint8_t major, const std::string& id, const Bytes& data, uint8_t formatFlags = 0) {
  return Cat({Str(id), major == 4 ? Synchsafe(uint32_t(data.size())) : BigEndian(uint32_t(data.size())),
              Bytes{0, formatFlags}, data});
}
Bytes Tag(uint8_t major, const Bytes& frames, uint8_t flags = 0, size_t padding = 0) {
  Bytes body = frames;
  body.resize(body.size() + padding, 0);
  return Cat({Str("ID3"), Bytes{major, 0, flags}, Synchsafe(uint32_t(body.size())), body});
}
Bytes Apic(const Bytes& picture, uint8_t encoding = 0, const Bytes& description = {0}) {
  return Cat({Bytes{encoding}, Str("image/jpeg"), Bytes{0, 3}, description, picture});
}
// Inserts a zero after every FF and before nothing else, as unsynchronisation does.
Bytes Unsync(const Bytes& data) {
  Bytes out;
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

// A tag read from bytes and how loading ended (raised: whether it raised).
// The reader raises zan::Exception for bad input; anything else is a fault
// whatever the test goes on to check.
struct Loaded {
  std::unique_ptr<TzanID3> tag;
  test::LoadEnd end;
  bool raised = false;
};
Loaded Load(const Bytes& file, TzanBudget* budget = nullptr) {
  Loaded r{std::make_unique<TzanID3>(budget)};
  TMemoryStream s(file.data(), file.size());
  r.end = test::Load([&] { r.tag->LoadFromStream(s); });
  r.raised = r.end.Raised();
  if (r.raised && !r.end.Raised<Exception>()) ADD_FAILURE() << "loading raised " << r.end;
  return r;
}
Bytes PictureOf(const TzanID3& tag, int32_t i) {
  TzanMemoryStream& p = tag.GetPictureItem(i)->Picture();
  return Bytes(p.Memory(), p.Memory() + p.Size());
}

class ID3Test : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
};

TEST_F(ID3Test, Version3PictureWithUtf16DescriptionHoldsExactlyTheJpeg) {
  const Bytes jpeg = test::MakeJpeg(40, 30);
  const Bytes desc = {0xFF, 0xFE, 'C', 0, 'o', 0, 'v', 0, 0, 0};  // BOM, "Cov", zero unit
  const Loaded r = Load(Tag(3, Frame(3, "APIC", Apic(jpeg, 1, desc)), 0, 64));
  ASSERT_FALSE(r.raised);
  ASSERT_EQ(r.tag->PictureCount(), 1);
  const TzanID3v23APICTag& apic = *r.tag->GetPictureItem(0);
  EXPECT_EQ(PictureOf(*r.tag, 0), jpeg);
  EXPECT_EQ(apic.FPictureType, 3);
  EXPECT_EQ(apic.Value(), u"Cov (image/jpeg)");
  EXPECT_EQ(apic.Name(), "APIC");
  ASSERT_NE(r.tag->Header2(), nullptr);
  EXPECT_EQ(r.tag->Header2()->Version(), 3);
}

TEST_F(ID3Test, FrameSizesAreSynchsafeInVersion4Only) {
  // The size bytes 00 00 02 01: 257 in version 4, 513 in version 3. A text
  // frame follows the raw one and is read only if the size was right.
  for (const uint8_t major : {uint8_t(3), uint8_t(4)}) {
    const uint32_t n = major == 4 ? 257 : 513;
    const Bytes raw = Cat({Str("ZZZZ"), Bytes{0, 0, 2, 1, 0, 0}, Bytes(n, 0x41)});
    const Loaded r = Load(Tag(major, Cat({raw, Frame(major, "TIT2", Cat({Bytes{0}, Str("Song")}))})));
    ASSERT_FALSE(r.raised) << int(major);
    ASSERT_EQ(r.tag->Count(), 3) << int(major);
    auto* zzzz = dynamic_cast<TzanID3v23Tag*>(r.tag->Items(1));
    ASSERT_NE(zzzz, nullptr);
    EXPECT_EQ(zzzz->FData.Size(), n);
    EXPECT_EQ(r.tag->Items(2)->Value(), u"Song");
  }
}

TEST_F(ID3Test, UnsynchronisedFramesAreResynchronised) {
  const Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x12};
  const Bytes data = Apic(picture);
  const Bytes stored = Unsync(data);
  {
    // Version 4, the frame's own flags: unsynchronised, with a data-length
    // indicator giving the length after resynchronisation.
    const Bytes body = Cat({Synchsafe(uint32_t(data.size())), stored});
    const Loaded r = Load(Tag(4, Cat({Str("APIC"), Synchsafe(uint32_t(body.size())), Bytes{0, 0x03}, body})));
    ASSERT_FALSE(r.raised);
    ASSERT_EQ(r.tag->PictureCount(), 1);
    EXPECT_EQ(PictureOf(*r.tag, 0), picture);
    EXPECT_TRUE(r.tag->GetPictureItem(0)->Unsynchronisation());
    EXPECT_TRUE(r.tag->GetPictureItem(0)->DataLengthIndicator());
  }
  {
    // Version 3, the tag header's flag: the frame size counts the bytes
    // after resynchronisation; the next frame is found after the stored ones.
    const Bytes frames = Cat({Str("APIC"), BigEndian(uint32_t(data.size())), Bytes{0, 0}, stored,
                              Frame(3, "TIT2", Cat({Bytes{0}, Str("After")}))});
    const Loaded r = Load(Tag(3, frames, 0x80));
    ASSERT_FALSE(r.raised);
    ASSERT_EQ(r.tag->PictureCount(), 1);
    EXPECT_EQ(PictureOf(*r.tag, 0), picture);
    EXPECT_EQ(r.tag->Items(r.tag->Count() - 1)->Value(), u"After");
  }
}

TEST_F(ID3Test, PaddingAndTheMp3MarkEndTheFrameLoop) {
  const Bytes title = Frame(3, "TIT2", Cat({Bytes{0}, Str("T")}));
  const Bytes apic = Frame(3, "APIC", Apic(test::MakeJpeg(8, 8)));
  for (const Bytes& stop : {Bytes{0, 0, 0, 0}, Bytes{0, 'M', 'P', '3'}}) {
    // What follows the stop would be a picture if the loop went on.
    const Loaded r = Load(Tag(3, Cat({title, stop, apic})));
    EXPECT_FALSE(r.raised) << r.end;
    EXPECT_EQ(r.tag->Count(), 2);  // the header and the title
    EXPECT_EQ(r.tag->PictureCount(), 0);
  }
}

TEST_F(ID3Test, FirstOfTwoPicturesIsTheThumbnailAndIsNotEnlarged) {
  test::HostVersion host(2);
  const Bytes first = test::MakePng(test::TestPattern(32, 20), false);
  const Bytes second = test::MakeJpeg(100, 100);
  const Bytes file = Cat({Tag(3, Cat({Frame(3, "APIC", Apic(first)), Frame(3, "APIC", Apic(second))}), 0, 16),
                          Bytes(400, 0x55)});
  const Loaded r = Load(file);
  ASSERT_EQ(r.tag->PictureCount(), 2);
  EXPECT_EQ(PictureOf(*r.tag, 0), first);

  TMemoryStream s(file.data(), file.size());
  TzanBudget budget(s.Size());
  {
    TzanMemoryStream picture;
    picture.SetBudget(&budget);
    ASSERT_TRUE(AudioTagPicture(s, budget, picture));
    EXPECT_EQ(Bytes(picture.Memory(), picture.Memory() + picture.GetSize()), first);
  }
  // Through the whole pipeline: decoded and not enlarged.
  TzanBufferedStream buffered(&s, false);
  const Bitmap32 viaPipeline = test::ReadBack(StreamPreview(buffered, 256, 256));
  EXPECT_EQ(viaPipeline.Width(), 32);
  EXPECT_EQ(budget.Held(), 0);
}

TEST_F(ID3Test, TagsThatGiveNoPicture) {
  const Bytes jpeg = test::MakeJpeg(8, 8);
  struct Case {
    const char* what;
    Bytes file;
    const char* raises;  // the exception that ends loading, or "" for none
    int32_t count;     // items read
    int32_t pictures;  // picture items (a picture frame that failed to load has no bytes)
  };
  const Bytes badText = Frame(3, "TIT2", Cat({Bytes{7}, Str("x")}));
  Bytes longer = Tag(3, Frame(3, "APIC", Apic(jpeg)));
  const Bytes oneMore = Synchsafe(uint32_t(longer.size() - 10 + 1));  // one byte more than the file has
  std::copy(oneMore.begin(), oneMore.end(), longer.begin() + 6);
  const Case cases[] = {
      {"tag longer than the file", longer, "zan::EReadError", 1, 0},
      {"version 2.2 picture frame", Tag(2, Cat({Str("PIC"), Bytes{0, 0, 20}, Bytes(20, 1)})), "", 2, 0},
      {"unknown encoding before the picture", Tag(3, Cat({badText, Frame(3, "APIC", Apic(jpeg))})),
       "zan::EzanID3Exception", 2, 0},
      {"unknown major version", Tag(5, Frame(3, "APIC", Apic(jpeg))), "", 1, 0},
      {"frame larger than the tag", Tag(3, Cat({Str("APIC"), BigEndian(0xFFFFFFF0u), Bytes{0, 0}, Apic(jpeg)})),
       "zan::EReadError", 2, 1},
      {"data length beyond the tag",
       Tag(4, Cat({Str("APIC"), Synchsafe(14), Bytes{0, 3}, Synchsafe(0x0FFFFFFF), Bytes(10, 0)})), "zan::EReadError",
       2, 1},
  };
  for (const Case& c : cases) {
    TzanBudget budget(int64_t(c.file.size()));
    const Loaded r = Load(c.file, &budget);
    EXPECT_EQ(r.raised ? r.end.type : "", c.raises) << c.what << ": " << r.end;
    EXPECT_EQ(r.tag->Error(), *c.raises != '\0') << c.what;
    EXPECT_EQ(r.tag->Count(), c.count) << c.what;
    ASSERT_EQ(r.tag->PictureCount(), c.pictures) << c.what;
    if (c.pictures > 0) {
      EXPECT_TRUE(PictureOf(*r.tag, 0).empty()) << c.what;
    }
    // Nothing was allocated in proportion to the sizes claimed.
    EXPECT_LT(budget.Peak(), int64_t(1) << 20) << c.what;
  }
  // An unknown encoding after the picture does not matter.
  const Loaded after = Load(Tag(3, Cat({Frame(3, "APIC", Apic(jpeg)), badText})));
  EXPECT_TRUE(after.end.Raised<EzanID3Exception>()) << after.end;
  EXPECT_EQ(after.tag->PictureCount(), 1);
}

TEST_F(ID3Test, TextFramesAndTheVersion1Trailer) {
  const Bytes frames = Cat({
      Frame(3, "TRCK", Cat({Bytes{0}, Str("3/12")})),
      Frame(3, "TCON", Cat({Bytes{0}, Str("(17)(6)Rock")})),
      Frame(3, "TPE1", Cat({Bytes{3}, Str("A//B/"), Bytes{0}})),
      Frame(3, "TDRL", Cat({Bytes{0}, Str("2004-07-15T21:05")})),
      Frame(3, "WOAR", Str("http://x")),
      Frame(3, "COMM", Cat({Bytes{0}, Str("eng"), Bytes{0}, Str("note")})),
  });
  const Bytes tail = Cat({Str("TAG"), Str("Title"), Bytes(25, 0), Bytes(128 - 3 - 30, 0)});
  const Bytes tag22 = Tag(2, Cat({Str("TRK"), Bytes{0, 0, 4}, Bytes{0}, Str("4/9")}));
  const Loaded r = Load(Cat({Tag(3, frames), Bytes(50, 0xEE), tail}));
  ASSERT_FALSE(r.raised);
  auto* trck = r.tag->FindItemByClass<TzanID3v23NumExTextTag>();
  ASSERT_NE(trck, nullptr);
  EXPECT_EQ(trck->Index(), 3);
  EXPECT_EQ(trck->Count(), 12);
  auto* tcon = r.tag->FindItemByClass<TzanID3v23TCONTag>();
  ASSERT_NE(tcon, nullptr);
  EXPECT_EQ(tcon->FTextList, (std::vector<std::u16string>{u"17", u"6", u"Rock"}));
  auto* lists = dynamic_cast<TzanID3v23CustomTextListExTag*>(r.tag->Items(3));
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(lists->FTextList, (std::vector<std::u16string>{u"A", u"B"}));
  auto* date = r.tag->FindItemByClass<TzanID3v23CustomDateTimeExTag>();
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->FDateTime, (TzanID3DateTime{2004, 7, 15, 21, 5}));
  EXPECT_EQ(r.tag->KindList(TzanID3ListKind::WOAR).size(), 1u);
  EXPECT_EQ(r.tag->KindList(TzanID3ListKind::COMM).size(), 1u);
  ASSERT_NE(r.tag->Header1(), nullptr);
  EXPECT_EQ(std::string(r.tag->Header1()->FRec.title), "Title");

  const Loaded v22 = Load(tag22);
  auto* trk = v22.tag->FindItemByClass<TzanID3v22TRKTextTag>();
  ASSERT_NE(trk, nullptr);
  EXPECT_EQ(trk->TrackIndex(), 4);
  EXPECT_EQ(trk->TrackCount(), 9);
}

TEST_F(ID3Test, ManyFramesStopAtTheBudgetAndAreFreedWhole) {
  // 100 000 empty frames: each item is charged; a small budget ends the
  // load cleanly with what fits, a large one reads them all.
  Bytes frames;
  for (int i = 0; i < 100000; ++i) {
    const Bytes f = Frame(3, "TIT2", {});
    frames.insert(frames.end(), f.begin(), f.end());
  }
  const Bytes file = Tag(3, frames);
  TzanBudget small = TzanBudget::WithLimit(int64_t(file.size()) + 1000 * TzanBudget::kNodeBytes);
  const Loaded cut = Load(file, &small);
  EXPECT_TRUE(cut.end.Raised<EOutOfResources>()) << cut.end;
  EXPECT_GT(cut.tag->Count(), 100);
  EXPECT_LT(cut.tag->Count(), 1001);

  TzanBudget large = TzanBudget::WithLimit(int64_t(1) << 30);
  {
    const Loaded all = Load(file, &large);
    EXPECT_FALSE(all.raised);
    EXPECT_EQ(all.tag->Count(), 100001);
  }
  EXPECT_EQ(large.Held(), 0);
}

TEST_F(ID3Test, CorpusMp3Files) {
  test::HostVersion host(2);
  struct Case {
    const char* file;
    int32_t pictures, width, height;
  };
  // A version-2.2 tag gives no picture, whatever its PIC frame holds.
  const Case cases[] = {{"mp3/testMP3v23_twoCovers.mp3", 2, 64, 40},
                        {"mp3/itunes10.mp3", 0, 0, 0},
                        {"generated/mp3/id3v23_jpeg_cover.mp3", 1, 256, 256},  // 500 x 500 JPEG
                        {"generated/mp3/id3v24_png_cover.mp3", 1, 256, 256}};  // 300 x 300 PNG
  ZAN_REQUIRE_CORPUS();
  for (const Case& c : cases) {
    const std::optional<std::string> found = test::CorpusFile(c.file);
    if (!found) continue;  // the failure names the file
    const std::string& path = *found;
    const Bytes file = test::ReadFileBytes(path);
    const Loaded r = Load(file);
    EXPECT_FALSE(r.raised) << c.file << ": " << r.end;
    EXPECT_EQ(r.tag->PictureCount(), c.pictures) << c.file;
    TMemoryStream s(file.data(), file.size());
    TzanBufferedStream buffered(&s, false);
    const Bitmap32 out = test::ReadBack(StreamPreview(buffered, 256, 256));
    EXPECT_EQ(out.Width(), c.width) << c.file;
    EXPECT_EQ(out.Height(), c.height) << c.file;
  }
}


// A version-2.2 PIC frame: encoding, image format, picture type,
// description, picture.
Bytes Pic(uint8_t type, const std::string& format, const Bytes& picture) {
  const Bytes data = Cat({Bytes{0}, Str(format), Bytes{type}, Str("d"), Bytes{0}, picture});
  return Cat({Str("PIC"), Bytes{uint8_t(data.size() >> 16), uint8_t(data.size() >> 8), uint8_t(data.size())}, data});
}

// Setting ID3v22Pictures: version-2.2 tags give their front cover (else
// their first picture) only when it is on; version 3 tags are unchanged.
TEST_F(ID3Test, Version22PicturesOnlyWithTheSetting) {
  const FormatHooks saved = Hooks();
  const Bytes back = test::MakePng(test::TestPattern(12, 10), false);
  const Bytes front = test::MakeJpeg(40, 30);
  struct Case {
    const char* name;
    Bytes file;
    Bytes off, on;  // the picture without and with the setting (empty: none)
  };
  const Case cases[] = {
      {"back, front", Cat({Tag(2, Cat({Pic(4, "PNG", back), Pic(3, "JPG", front)}), 0, 8), Bytes(100, 0x55)}), {}, front},
      {"back only", Tag(2, Pic(0, "PNG", back)), {}, back},
      {"empty picture", Tag(2, Pic(3, "JPG", {})), {}, {}},
      {"version 3", Tag(3, Frame(3, "APIC", Apic(front))), front, front},
  };
  for (const Case& c : cases) {
    for (const bool setting : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (setting ? " on" : " off"));
      Hooks().id3v22Pictures = setting;
      TMemoryStream s(c.file.data(), c.file.size());
      TzanBudget budget(s.Size());
      TzanMemoryStream picture;
      picture.SetBudget(&budget);
      const Bytes& want = setting ? c.on : c.off;
      EXPECT_EQ(AudioTagPicture(s, budget, picture), !want.empty());
      EXPECT_EQ(Bytes(picture.Memory(), picture.Memory() + picture.GetSize()), want);
    }
  }
  Hooks() = saved;
}

// The setting, read when the module loads, reaches the source; the iTunes
// 10 file of the corpus then shows its 48 x 48 cover, the bytes exiftool
// gives.
TEST_F(ID3Test, Version22SettingFromTheSettingsFile) {
  const FormatHooks saved = Hooks();
  const std::optional<std::string> savedIni = EnvironmentValue(kSettingsFileVariable);
  test::TempDir dir;
  for (const auto& [text, on] : {std::pair<std::string, bool>{"[Main]\nID3v22Pictures=1\n", true},
                                 {"[Main]\nID3v22Pictures=2\n", false},
                                 {"[Main]\n", false}}) {
    Hooks().id3v22Pictures = !on;
    SetEnvironmentValue(kSettingsFileVariable, dir.Write("module.ini", Str(text)));
    RegisterCacheUnit();
    EXPECT_EQ(Hooks().id3v22Pictures, on) << text;
  }
  if (savedIni) {
    SetEnvironmentValue(kSettingsFileVariable, *savedIni);
  } else {
    UnsetEnvironmentValue(kSettingsFileVariable);
  }
  RegisterCacheUnit();
  Hooks() = saved;

  ZAN_REQUIRE_CORPUS_FILE(path, "mp3/itunes10.mp3");
  Hooks().id3v22Pictures = true;
  const Bytes file = test::ReadFileBytes(path);
  TMemoryStream s(file.data(), file.size());
  {
    TzanBudget budget(s.Size());
    TzanMemoryStream picture;
    picture.SetBudget(&budget);
    ASSERT_TRUE(AudioTagPicture(s, budget, picture));
    std::string oracle;
    if (FILE* pipe = popen(("exiftool -b -Picture '" + path + "'").c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) oracle.append(buffer, n);
      pclose(pipe);
    }
    EXPECT_EQ(Bytes(picture.Memory(), picture.Memory() + picture.GetSize()), Bytes(oracle.begin(), oracle.end()));
  }
  TzanBufferedStream buffered(&s, false);
  const Bitmap32 out = test::ReadBack(StreamPreview(buffered, 256, 256));
  EXPECT_EQ(out.Width(), 48);
  EXPECT_EQ(out.Height(), 48);
  Hooks() = saved;
}

void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes) { test::WriteFuzzSeed("id3", name, bytes); }

// The fuzz seeds of the ID3 reader. Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='ID3FuzzSeeds.*'
TEST(ID3FuzzSeeds, DISABLED_Write) {
  const Bytes png = test::MakePng(test::TestPattern(6, 4), false);
  const Bytes data = Apic(png, 1, {0xFF, 0xFE, 'a', 0, 0, 0});
  WriteSeed("id3-v3-apic-text.mp3",
            Cat({Tag(3, Cat({Frame(3, "TIT2", Cat({Bytes{0}, Str("Title")})), Frame(3, "TRCK", Cat({Bytes{0}, Str("1/2")})),
                             Frame(3, "APIC", data)}), 0, 8),
                 Bytes(16, 0xFF), Str("TAG"), Bytes(125, 0x20)}));
  const Bytes body = Cat({Synchsafe(uint32_t(data.size())), Unsync(data)});
  WriteSeed("id3-v4-unsync-dli.mp3",
            Tag(4, Cat({Str("APIC"), Synchsafe(uint32_t(body.size())), Bytes{0, 3}, body,
                        Frame(4, "TCON", Cat({Bytes{3}, Str("(17)Rock")}))}), 0x80, 4));
  WriteSeed("id3-v22-pic.mp3", Tag(2, Cat({Str("TRK"), Bytes{0, 0, 4}, Bytes{0}, Str("4/9"), Str("PIC"),
                                           Bytes{0, 0, 6}, Bytes(6, 1)})));
}

}  // namespace
}  // namespace zan
