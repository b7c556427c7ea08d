// Covers kept in other containers' tags: ID3v2 tags in WAV and AIFF chunks
// and at a DSF file's metadata pointer, APEv2 tags at the end of APE,
// WavPack, Musepack and MP3 files, and Matroska attachments. Which picture
// is shown, every cut, lying sizes, the FrontCoverFirst setting, and files
// made by mutagen and ffmpeg against exiftool (or mutagen where exiftool
// reads no such tag).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "audio/audio_writer.h"
#include "chunk/riff_file.h"
#include "front/cache.h"
#include "front/detect.h"
#include "front/settings.h"
#include "front/pipeline.h"
#include "id3/id3.h"
#include "meta/buffered_stream.h"
#include "meta/hooks.h"
#include "meta/meta.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using namespace test::audio;

struct Parsed {
  const TzanMetaFileClass* cls = nullptr;
  std::unique_ptr<TzanMetaFile> file;
  std::vector<Bytes> previews;
  int32_t pictures = 0;
};

// Walks the meta tree depth first and adds one for each item at any depth that is a
// TzanAudioPicture. It adds to count rather than resetting it, so the caller starts it at zero.
void CountPictures(const TzanMetaObject& node, int32_t& count) {
  for (int32_t i = 0; i < node.ItemCount(); ++i) {
    if (dynamic_cast<const TzanAudioPicture*>(node.Items(i)) != nullptr) ++count;
    CountPictures(*node.Items(i), count);
  }
}

// Parses the bytes with the class given, or else the one the registry finds.
Parsed Parse(const Bytes& bytes, const TzanMetaFileClass* cls = nullptr, TzanBudget* budget = nullptr) {
  // The same memory stream serves detection and loading, so its position is reset to 0 before the
  // load.
  Parsed r;
  TMemoryStream s(bytes.data(), bytes.size());
  r.cls = cls != nullptr ? cls : FindMetaFileClass(s);
  // With no class found, the result keeps a null file, no previews and zero pictures. Tests then
  // fail on the class check instead of dereferencing the file.
  if (r.cls == nullptr) return r;
  r.file = r.cls->Create();
  // The budget is set before LoadFromStream so the work allowance already applies while the file
  // is read.
  if (budget != nullptr) r.file->SetBudget(budget);
  s.SetPosition(0);
  // A raise fails the test but Parse goes on. The previews and pictures of whatever was read are
  // still gathered, which lets the cut tests check partial trees.
  const test::LoadEnd end = test::Load([&] { r.file->LoadFromStream(s); });
  EXPECT_FALSE(end.Raised()) << end;
  // Previews keep the order ListThumbnails gives, and tests compare whole vectors, so both the
  // count and the order of the shown pictures are checked.
  for (const TzanThumbnailRef& ref : ListThumbnails(*r.file, false)) {
    const TzanMemoryStream& m = *ref.owner->FThumbnailStream;
    r.previews.emplace_back(m.Memory(), m.Memory() + const_cast<TzanMemoryStream&>(m).Size());
  }
  CountPictures(*r.file, r.pictures);
  return r;
}

// Keeps the first n bytes. n may be 0, which gives an empty file, or the full size, which gives
// the whole file, but never more than the size.
Bytes Cut(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }

class TagContainerTest : public ::testing::Test {
 protected:
  // Hooks are saved after the module loads, and TearDown puts them back, so a test that flips
  // frontCoverFirst leaves no trace for the next one.
  void SetUp() override {
    LoadModule();
    saved_ = Hooks();
  }
  void TearDown() override { Hooks() = saved_; }
  const Bytes front = test::MakeJpeg(40, 30);
  const Bytes back = test::MakePng(test::TestPattern(12, 10), false);
  // The back cover (type 4) comes before the front cover (type 3). A reader that takes the first
  // picture shows back, and one that looks for the front cover shows front.
  const Bytes tag = Id3Tag({{4, "image/png", back}, {3, "image/jpeg", front}});
  Bytes Ape(const std::string& magic, bool header = true) const {
    // Sixty filler bytes stand between the magic and the tag. The front cover's key is in upper
    // case while the cases below still expect front, so keys must be matched without regard to
    // case.
    return Cat({Str(magic), Bytes(60, 0x21),
                ApeTag({{"Title", Str("t"), 0},
                        {"Cover Art (Back)", ApeCover("back.png", back)},
                        {"COVER ART (FRONT)", ApeCover("front.jpg", front)}},
                       header)});
  }
  // Builds an EBML header and one Segment whose body is SeekHead (if asked), Info, Cluster,
  // Attachments. The attachments are last, so a reader finds them either through the SeekHead or
  // by walking past the Cluster.
  Bytes Mkv(const std::vector<Bytes>& attachments, bool seekHead, bool unknownCluster = false) const {
    Bytes list;
    for (const Bytes& a : attachments) list = Cat({list, a});
    const Bytes att = Ebml(0x1941A469, list);
    const Bytes info = Ebml(0x1549A966, EbmlUnsigned(0x2AD7B1, 1000000));
    // The Cluster holds a timecode of 0 and one four-byte block. unknownCluster is passed to Ebml
    // so the Cluster's size can be left unknown, which stops a plain walk from finding what
    // follows it.
    const Bytes cluster = Ebml(0x1F43B675, Cat({EbmlUnsigned(0xE7, 0), Bytes{0xA3, 0x84, 1, 2, 3, 4}}), unknownCluster);
    // The SeekHead's entries: Info at its offset, Attachments after the
    // Cluster (offsets from the Segment's body).
    auto seek = [](uint32_t id, uint64_t at) {
      Bytes idBytes;
      // Each ID is written as four big-endian bytes, which fits the three IDs used here, all four
      // bytes long.
      for (int s = 24; s >= 0; s -= 8) idBytes.push_back(uint8_t(id >> s));
      return Ebml(0x4DBB, Cat({Ebml(0x53AB, idBytes), EbmlUnsigned(0x53AC, at)}));
    };
    Bytes head;
    if (seekHead) {
      // The SeekHead is first built with zero offsets only to learn its size. Info begins right
      // after it, at headSize, and Attachments begin at headSize plus the sizes of Info and the
      // Cluster.
      const size_t headSize = Ebml(0x114D9B74, Cat({seek(0x1549A966, 0), seek(0x1941A469, 0)})).size();
      head = Ebml(0x114D9B74,
                  Cat({seek(0x1549A966, headSize), seek(0x1941A469, headSize + info.size() + cluster.size())}));
    }
    return Cat({EbmlHeader(), Ebml(0x18538067, Cat({head, info, cluster, att}))});
  }

 private:
  FormatHooks saved_;
};

TEST_F(TagContainerTest, FrontCoverOfEachContainer) {
  // The DISP body carries a 40-byte bitmap header (4+4+4+2+2+24 bytes) for 2 x 2 pixels at 24
  // bits. Each row is 6 bytes padded to 8, so two rows give the 16 pixel bytes.
  const Bytes disp = Chunk("DISP", Cat({LE32(8), LE32(40), LE32(2), LE32(2), Bytes{1, 0, 24, 0}, Bytes(24, 0),
                                        Bytes(16, 0x80)}));
  struct Case {
    const char* name;
    Bytes file;
    const TzanMetaFileClass* cls;
    int32_t pictures;
    std::vector<Bytes> previews;
  };
  const Bytes other = test::MakePng(test::TestPattern(6, 6, 3), false);
  // Each case names its expected class, its picture count and the previews in order. In "mkv seek
  // head" all three attachments are pictures and cover.jpg is shown. In "mkv walked" the text file
  // is no picture, so two remain and small_cover.png is shown.
  const Case cases[] = {
      {"wav id3", Wav({Chunk("id3 ", tag)}), &RIFFFileClass(), 2, {front}},
      {"wav ID3", Wav({Chunk("ID3 ", Id3Tag({{4, "image/png", back}}))}), &RIFFFileClass(), 1, {back}},
      // The DISP bitmap stays; the tag's cover comes after it.
      {"wav DISP and id3", Wav({disp, Chunk("id3 ", tag)}), &RIFFFileClass(), 2, {}},
      {"aiff", Aiff({Chunk("ID3 ", tag, true)}), &AiffFileClass(), 2, {front}},
      {"aifc id3", Aiff({Chunk("id3 ", Cat({tag, Bytes{0}}), true)}, "AIFC"), &AiffFileClass(), 2, {front}},
      {"dsf", Dsf(tag), &DsfFileClass(), 2, {front}},
      {"dsf without tag", Dsf({}), &DsfFileClass(), 0, {}},
      {"ape", Ape("MAC "), &ApeFileClass(), 2, {front}},
      {"wavpack, no header", Ape("wvpk", false), &WavPackFileClass(), 2, {front}},
      {"musepack 8", Ape("MPCK"), &MusepackFileClass(), 2, {front}},
      {"musepack 7 with ID3v1", Cat({Ape("MP+\x07"), Id3v1()}), &MusepackFileClass(), 2, {front}},
      {"mp3 frames", Cat({Bytes{0xFF, 0xFB, 0x90, 0x64}, Ape("x")}), &Mp3ApeFileClass(), 2, {front}},
      {"mkv seek head", Mkv({Attached("other.png", "image/png", other), Attached("small_cover.png", "image/png", back),
                             Attached("cover.jpg", "image/jpeg", front)},
                            true),
       &MatroskaFileClass(), 3, {front}},
      {"mkv walked", Mkv({Attached("other.png", "image/png", other), Attached("small_cover.png", "image/png", back),
                          Attached("notes.txt", "text/plain", Str("hello"))},
                         false),
       &MatroskaFileClass(), 2, {back}},
      {"mkv unknown cluster, seek head", Mkv({Attached("a.png", "image/png", other)}, true, true),
       &MatroskaFileClass(), 1, {other}},
      // Nothing after a Cluster of unknown size is looked for without a
      // SeekHead.
      {"mkv unknown cluster, walked", Mkv({Attached("a.png", "image/png", other)}, false, true),
       &MatroskaFileClass(), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No class is passed, so registry detection is tested along with the reading.
    const Parsed r = Parse(c.file);
    ASSERT_EQ(r.cls, c.cls);
    EXPECT_EQ(r.pictures, c.pictures);
    // The DISP bitmap's preview is built from the chunk rather than copied, so only its BM
    // signature is checked. The ID3 front cover must follow it as the second preview.
    if (std::string(c.name) == "wav DISP and id3") {
      ASSERT_EQ(r.previews.size(), 2u);
      EXPECT_EQ(Bytes(r.previews[0].begin(), r.previews[0].begin() + 2), Str("BM"));
      EXPECT_EQ(r.previews[1], front);
    } else {
      EXPECT_EQ(r.previews, c.previews);
    }
  }
  // A WAV without the chunk still gives nothing; a FORM file of another
  // kind is no AIFF.
  EXPECT_TRUE(Parse(Wav({})).previews.empty());
  const Bytes ilbm = Cat({Str("FORM"), BE32(4), Str("ILBM")});
  TMemoryStream s(ilbm.data(), ilbm.size());
  // The FORM signature alone is not enough: the form type must also be an AIFF type.
  EXPECT_FALSE(AiffFileClass().IsFile(s));
}

// Covers are never enlarged, the WAV's too (its RIFF class enlarges DISP
// bitmaps).
TEST_F(TagContainerTest, ShownAtTheirOwnSize) {
  test::HostVersion host(2);
  for (const Bytes& file : {Wav({Chunk("id3 ", tag)}), Aiff({Chunk("ID3 ", tag, true)}), Dsf(tag), Ape("MAC "),
                            Mkv({Attached("cover.jpg", "image/jpeg", front)}, true)}) {
    TMemoryStream s(file.data(), file.size());
    TzanBufferedStream buffered(&s, false);
    // The box is 256 x 256, larger than the 40 x 30 cover, so getting 40 x 30 back shows that no
    // container enlarged it.
    const Bitmap32 out = test::ReadBack(StreamPreview(buffered, 256, 256));
    EXPECT_EQ(out.Width(), 40);
    EXPECT_EQ(out.Height(), 30);
  }
}

// Every cut of every container parses without raising, and a picture it
// gives is always one of the whole pictures, never a part of one.
TEST_F(TagContainerTest, EveryCutGivesWholePicturesOrNone) {
  // other is also allowed in the check below, so any whole attachment picture counts as correct.
  const Bytes other = test::MakePng(test::TestPattern(6, 6, 3), false);
  const std::pair<Bytes, const TzanMetaFileClass*> files[] = {
      {Wav({Chunk("id3 ", tag)}), &RIFFFileClass()},
      {Aiff({Chunk("ID3 ", tag, true)}), &AiffFileClass()},
      {Dsf(tag), &DsfFileClass()},
      {Cat({Ape("MAC "), Id3v1()}), &ApeFileClass()},
      {Cat({Id3Tag({{4, "image/png", back}}), Ape("x")}), &Mp3ApeFileClass()},
      {Mkv({Attached("small_cover.png", "image/png", back), Attached("cover.jpg", "image/jpeg", front)}, true),
       &MatroskaFileClass()},
  };
  for (const auto& [file, cls] : files) {
    SCOPED_TRACE(cls->ClassName());
    // Parses every length from 0 to the full size inclusive, with the class fixed so detection
    // cannot reject a short cut. No previews at all also passes the check.
    for (size_t n = 0; n <= file.size(); ++n) {
      const Parsed r = Parse(Cut(file, n), cls);
      for (const Bytes& p : r.previews) EXPECT_TRUE(p == front || p == back || p == other) << "cut at " << n;
    }
  }
}

TEST_F(TagContainerTest, LyingSizesGiveNoPicture) {
  const Bytes item = ApeCover("front.jpg", front);
  const Bytes goodApe = Cat({Str("MAC "), ApeTag({{"Cover Art (Front)", item}})});
  Bytes itemTooLong = goodApe;
  // The item's value size is the first field after the header.
  const size_t firstItem = 4 + 32;
  itemTooLong[firstItem] = 0xFF;
  itemTooLong[firstItem + 1] = 0xFF;
  Bytes headerMissing = goodApe;
  // The footer still announces a header, but the header's signature no longer matches.
  headerMissing[4] = 'X';  // the header's signature
  struct Case {
    const char* name;
    Bytes file;
    const TzanMetaFileClass* cls;
  };
  // Each case corrupts one size or pointer. Among them, the DSF pointer of 3 lands inside the
  // file's own header, the APE size of 8 is smaller than the 32-byte footer, and flag 0 marks the
  // cover item as text.
  const Case cases[] = {
      {"id3 tag longer than its chunk", Wav({Chunk("id3 ", Id3Tag({{3, "image/jpeg", front}}, 100000))}),
       &RIFFFileClass()},
      {"aiff chunk longer than the form", Aiff({Chunk("ID3 ", tag, true, 1 << 30)}), &AiffFileClass()},
      {"aiff tag longer than its chunk", Aiff({Chunk("ID3 ", Id3Tag({{3, "image/jpeg", front}}, 100000), true)}),
       &AiffFileClass()},
      {"dsf pointer past the end", Dsf(tag, 1 << 30), &DsfFileClass()},
      {"dsf pointer into the header", Dsf(tag, 3), &DsfFileClass()},
      {"ape tag larger than the file", Cat({Str("MAC "), ApeTag({{"Cover Art (Front)", item}}, false, 1 << 20)}),
       &ApeFileClass()},
      {"ape tag smaller than its footer", Cat({Str("MAC "), ApeTag({{"Cover Art (Front)", item}}, false, 8)}),
       &ApeFileClass()},
      {"ape item past the items", itemTooLong, &ApeFileClass()},
      {"ape header announced but missing", headerMissing, &ApeFileClass()},
      {"ape cover stored as text", Cat({Str("MAC "), ApeTag({{"Cover Art (Front)", item, 0}})}), &ApeFileClass()},
      {"mkv data past its attachment",
       Cat({EbmlHeader(), Ebml(0x18538067, Ebml(0x1941A469, Ebml(0x61A7, Cat({Ebml(0x4660, Str("image/jpeg")),
                                                                                Bytes{0x46, 0x5C, 0x4F, 0xFF}, front}))))}),
       &MatroskaFileClass()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed r = Parse(c.file, c.cls);
    EXPECT_TRUE(r.previews.empty());
  }
  // The unbroken APE file still gives its front cover, so the empty results above come from the
  // corruption alone.
  EXPECT_EQ(Parse(goodApe, &ApeFileClass()).previews, std::vector<Bytes>{front});
}

// Nested SeekHeads that name each other, and many elements, end within the
// work allowance.
TEST_F(TagContainerTest, MatroskaWorkIsBounded) {
  Bytes voids;
  // Each Void element is two bytes, an ID and a zero size, so the Segment body is 200000 bytes.
  for (int i = 0; i < 100000; ++i) voids = Cat({voids, Bytes{0xEC, 0x80}});
  const Bytes file = Cat({EbmlHeader(), Ebml(0x18538067, voids)});
  // The allowance equals the file size. Parse also fails the test if loading raises, so running
  // out of budget must end the reading quietly.
  TzanBudget budget(int64_t(file.size()));
  const Parsed r = Parse(file, &MatroskaFileClass(), &budget);
  EXPECT_TRUE(r.previews.empty());
  // A SeekHead that names itself is read once.
  const Bytes self = Ebml(0x4DBB, Cat({Ebml(0x53AB, Bytes{0x11, 0x4D, 0x9B, 0x74}), EbmlUnsigned(0x53AC, 0)}));
  const Bytes loop = Cat({EbmlHeader(), Ebml(0x18538067, Ebml(0x114D9B74, self))});
  EXPECT_TRUE(Parse(loop, &MatroskaFileClass()).previews.empty());
}

// Setting FrontCoverFirst: an MP3 file's ID3v2 tag gives its first picture
// without it (as the audio-tag source always did) and its front cover with
// it; an APEv2 cover is shown only when the ID3v2 tag has none, unless the
// setting puts a front cover of either tag first.
TEST_F(TagContainerTest, FrontCoverFirstSetting) {
  const Bytes other = test::MakePng(test::TestPattern(6, 6, 3), false);
  const Bytes apeFront = ApeTag({{"Cover Art (Front)", ApeCover("f.png", other)}});
  struct Case {
    const char* name;
    Bytes file;
    Bytes off, on;
  };
  // Case one: off shows ID3's first picture, back; on shows its front. Case two: ID3 has no front
  // cover, so on shows the APE front instead. Case three: with no ID3 picture, the APE cover is
  // shown either way.
  const Case cases[] = {
      {"id3 back, front", Cat({tag, Bytes{0xFF, 0xFB, 0x90, 0x64}, apeFront}), back, front},
      {"id3 back", Cat({Id3Tag({{4, "image/png", back}}), Bytes{0xFF, 0xFB}, apeFront}), back, other},
      {"no id3 picture", Cat({Id3Tag({}), Bytes{0xFF, 0xFB}, apeFront}), other, other},
  };
  for (const Case& c : cases) {
    for (const bool setting : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (setting ? " on" : " off"));
      // The hook is set directly before parsing; TearDown restores it afterwards.
      Hooks().frontCoverFirst = setting;
      const Parsed r = Parse(c.file);
      ASSERT_EQ(r.cls, &Mp3ApeFileClass());
      EXPECT_EQ(r.previews, std::vector<Bytes>{setting ? c.on : c.off});
    }
  }
  // The audio-tag source, which serves MP3 files without an APEv2 cover.
  for (const bool setting : {false, true}) {
    Hooks().frontCoverFirst = setting;
    const Bytes mp3 = Cat({tag, Bytes(100, 0x55)});
    TMemoryStream s(mp3.data(), mp3.size());
    // Without an APEv2 tag no meta class claims the MP3, so the picture must come from
    // AudioTagPicture.
    EXPECT_EQ(FindMetaFileClass(s), nullptr);
    TzanBudget budget(s.Size());
    TzanMemoryStream picture;
    picture.SetBudget(&budget);
    s.SetPosition(0);
    // The picture stream takes the same budget as the search, one stream's size.
    ASSERT_TRUE(AudioTagPicture(s, budget, picture));
    EXPECT_EQ(Bytes(picture.Memory(), picture.Memory() + picture.GetSize()), setting ? front : back);
  }
}

// The setting, read when the module loads, reaches the tag readers; the
// desktop thumbnailer's settings turn it on.
TEST_F(TagContainerTest, FrontCoverFirstFromTheSettingsFile) {
  const std::optional<std::string> savedIni = EnvironmentValue(kSettingsFileVariable);
  test::TempDir dir;
  for (const auto& [text, on] : {std::pair<std::string, bool>{"[Main]\nFrontCoverFirst=1\n", true},
                                 {"[Main]\nFrontCoverFirst=2\n", false},
                                 {"[Main]\n", false}}) {
    // The hook starts opposite to the expected value, so a match proves that RegisterCacheUnit
    // read the file. Only the value 1 turns the setting on; 2 and a missing key leave it off.
    Hooks().frontCoverFirst = !on;
    SetEnvironmentValue(kSettingsFileVariable, dir.Write("module.ini", Str(text)));
    RegisterCacheUnit();
    EXPECT_EQ(Hooks().frontCoverFirst, on) << text;
  }
  // The variable is put back as it was, or removed if it was unset, before the module's settings
  // are read again.
  if (savedIni) {
    SetEnvironmentValue(kSettingsFileVariable, *savedIni);
  } else {
    UnsetEnvironmentValue(kSettingsFileVariable);
  }
  RegisterCacheUnit();
  // The thumbnailer settings shipped in the source tree must contain FrontCoverFirst=1.
  EXPECT_EQ(ReadSettings(std::string(ZAN_SOURCE_DIR) + "/data/thumbnailer.ini").FrontCoverFirst, 1);
}

TEST_F(TagContainerTest, DetectStringHoldsTheSignatures) {
  const std::string text = BuildDetectString(8192);
  // Each term tests fixed offsets. Musepack 7 is matched on three bytes only, and the last term is
  // the EBML header ID written as bytes.
  for (const char* term : {R"([0]="F"&[1]="O"&[2]="R"&[3]="M")", R"([0]="D"&[1]="S"&[2]="D"&[3]=" ")",
                           R"([0]="M"&[1]="A"&[2]="C"&[3]=" ")", R"([0]="w"&[1]="v"&[2]="p"&[3]="k")",
                           R"([0]="M"&[1]="P"&[2]="C"&[3]="K")", R"([0]="M"&[1]="P"&[2]="+")",
                           R"([0]=26&[1]="E"&[2]=223&[3]=163)"})
    EXPECT_NE(text.find(term), std::string::npos) << term << "\n" << text;
}

// ---- files made by mutagen and ffmpeg, against exiftool --------------------------------

std::string Shell(const std::string& command) {
  std::string out;
  // If popen fails, Shell returns empty output and adds no failure.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A nonzero exit status fails the test, but whatever output was read is still returned.
  if (pclose(pipe) != 0) ADD_FAILURE() << "failed: " << command;
  return out;
}

TEST_F(TagContainerTest, FilesMadeByTheToolsMatchExiftool) {
  test::TempDir tmp;
  const std::string frontPath = tmp.Write("front.jpg", front), backPath = tmp.Write("back.png", back);
  const std::string wav = tmp.Path("s.wav");
  Shell("ffmpeg -loglevel error -y -f lavfi -i sine=d=0.2:r=8000 '" + wav + "'");
  tmp.Write("s.dsf", Dsf({}));
  // The script takes the kind, the target path and the two pictures. For ape it writes an APEv2
  // tag, back then front; otherwise it adds an ID3 tag to WAV, AIFF or DSF, again back before
  // front.
  const std::string python =
      "/usr/bin/python3 -c 'import sys, shutil\n"
      "from mutagen.id3 import APIC\n"
      "from mutagen.apev2 import APEv2, APEValue, BINARY\n"
      "kind, path, back, front = sys.argv[1:5]\n"
      "b = open(back, \"rb\").read(); f = open(front, \"rb\").read()\n"
      "if kind == \"ape\":\n"
      " t = APEv2(); t[\"Cover Art (Back)\"] = APEValue(b\"back.png\\0\" + b, BINARY)\n"
      " t[\"Cover Art (Front)\"] = APEValue(b\"front.jpg\\0\" + f, BINARY); t.save(path)\n"
      "else:\n"
      " import mutagen.wave, mutagen.aiff, mutagen.dsf\n"
      " a = {\"wav\": mutagen.wave.WAVE, \"aiff\": mutagen.aiff.AIFF, \"dsf\": mutagen.dsf.DSF}[kind](path)\n"
      " a.add_tags()\n"
      " a.tags.add(APIC(encoding=3, mime=\"image/png\", type=4, desc=\"back\", data=b))\n"
      " a.tags.add(APIC(encoding=3, mime=\"image/jpeg\", type=3, desc=\"front\", data=f)); a.save()' ";
  auto tagged = [&](const std::string& kind, const std::string& name) {
    return python + kind + " '" + tmp.Path(name) + "' '" + backPath + "' '" + frontPath + "'";
  };
  // The output path and any codec options are appended, so each case converts the sine WAV into
  // its own container.
  const std::string ff = "ffmpeg -loglevel error -y -i '" + wav + "' ";
  // exiftool gives the last copy of a tag: the front cover. This exiftool
  // reads no DSF tag and no WavPack file: there mutagen reads back what it
  // wrote.
  const std::string mutagen =
      "/usr/bin/python3 -c 'import sys\n"
      "if sys.argv[1] == \"ape\":\n"
      " from mutagen.apev2 import APEv2; v = APEv2(sys.argv[2])[\"Cover Art (Front)\"].value\n"
      " sys.stdout.buffer.write(v[v.index(b\"\\0\") + 1:])\n"
      "else:\n"
      " import mutagen.dsf; sys.stdout.buffer.write(mutagen.dsf.DSF(sys.argv[2]).tags.getall(\"APIC\")[1].data)' ";
  struct Case {
    const char* name;
    std::string command;
    std::string oracle;  // prints the picture
  };
  auto exiftool = [&](const std::string& tagName, const char* name) {
    return "exiftool -b -" + tagName + " '" + tmp.Path(name) + "'";
  };
  // The MKA gets back then front as attachments, with the front named cover.jpg, so the cover-name
  // rule and not the order selects it.
  const Case cases[] = {
      {"a.wav", "cp '" + wav + "' '" + tmp.Path("a.wav") + "' && " + tagged("wav", "a.wav"), exiftool("Picture", "a.wav")},
      {"a.aiff", ff + "'" + tmp.Path("a.aiff") + "' && " + tagged("aiff", "a.aiff"), exiftool("Picture", "a.aiff")},
      {"a.dsf", "cp '" + tmp.Path("s.dsf") + "' '" + tmp.Path("a.dsf") + "' && " + tagged("dsf", "a.dsf"),
       mutagen + "dsf '" + tmp.Path("a.dsf") + "'"},
      {"a.mp3", ff + "'" + tmp.Path("a.mp3") + "' && " + tagged("ape", "a.mp3"), exiftool("CoverArtFront", "a.mp3")},
      {"a.wv", ff + "-c:a wavpack '" + tmp.Path("a.wv") + "' && " + tagged("ape", "a.wv"),
       mutagen + "ape '" + tmp.Path("a.wv") + "'"},
      {"a.mka", ff + "-c:a libopus -attach '" + backPath + "' -metadata:s:t:0 mimetype=image/png -attach '" +
                    frontPath + "' -metadata:s:t:1 mimetype=image/jpeg -metadata:s:t:1 filename=cover.jpg '" +
                    tmp.Path("a.mka") + "'",
       exiftool("AttachedFileData", "a.mka")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command runs in a subshell with stderr discarded; failures show up through Shell's
    // exit-status check.
    Shell("(" + c.command + ") 2>/dev/null");
    const std::string data = Shell(c.oracle);
    const Bytes oracle(data.begin(), data.end());
    // Every oracle must print the front cover, so the comparison below also checks that the tools
    // wrote what was asked.
    EXPECT_EQ(oracle, front);
    const Parsed r = Parse(test::ReadFileBytes(tmp.Path(c.name)));
    // The parser must show exactly the one picture the oracle read.
    EXPECT_EQ(r.previews, std::vector<Bytes>{oracle});
  }
}

// The fuzz seeds of these containers, in the audio family. Disabled: run it
// on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='TagContainerFuzzSeeds.*'
TEST(TagContainerFuzzSeeds, DISABLED_Write) {
  LoadModule();
  const Bytes png = test::MakePng(test::TestPattern(4, 3), false);
  // Both pictures are the same 4 x 3 PNG, filed as back (4) and front (3).
  const Bytes tag = Id3Tag({{4, "image/png", png}, {3, "image/png", png}});
  test::WriteFuzzSeed("audio", "id3.aiff", Aiff({Chunk("ID3 ", tag, true)}));
  test::WriteFuzzSeed("audio", "id3.dsf", Dsf(tag));
  test::WriteFuzzSeed("audio", "cover.ape",
                      Cat({Str("MAC "), ApeTag({{"Cover Art (Front)", ApeCover("f.png", png)}}), Id3v1()}));
  test::WriteFuzzSeed("audio", "cover.mp3",
                      Cat({tag, Bytes{0xFF, 0xFB, 0x90}, ApeTag({{"Cover Art (Back)", ApeCover("b.png", png)}}, false)}));
  test::WriteFuzzSeed("audio", "cover.mka",
                      Cat({EbmlHeader(), Ebml(0x18538067, Ebml(0x1941A469, Cat({Attached("small_cover.png", "image/png", png),
                                                                                 Attached("cover.png", "image/png", png)})))}));
  // The WAV seed goes to the chunk family, unlike the other seeds, which go to audio.
  test::WriteFuzzSeed("chunk", "id3.wav", Wav({Chunk("id3 ", tag)}));
}

}  // namespace
}  // namespace zan
