// Covers of FLAC and Ogg files: which picture is shown, pictures split
// across pages, base64 variants, lying lengths, the budget, files made by
// the formats' own tools checked against exiftool, and the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "audio/audio_writer.h"
#include "front/detect.h"
#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using namespace test::audio;

// Gathers what one parse produced so each case can check the picture count and the preview
// separately.
struct Parsed {
  // Stays null when no registered class claims the bytes, which is why the tests assert it before
  // using the other fields.
  std::unique_ptr<TzanMetaFile> file;
  std::vector<TzanThumbnailRef> previews;
  // Counts every item whose dynamic type is TzanAudioPicture, so a picture that is read but never
  // shown (a front cover holding a link) still counts.
  int32_t pictures = 0;
};

// Parses the bytes with the class the registry finds for them.
Parsed Parse(const Bytes& bytes, TzanBudget* budget = nullptr) {
  Parsed r;
  TMemoryStream s(bytes.data(), bytes.size());
  // The class is chosen from the stream's own bytes; when none matches, a non-fatal failure is
  // recorded and the empty result lets the caller's ASSERT_NE stop the case.
  const TzanMetaFileClass* cls = FindMetaFileClass(s);
  if (cls == nullptr) {
    ADD_FAILURE() << "no class claims the file";
    return r;
  }
  r.file = cls->Create();
  // The budget must be attached before loading so that every copy made during LoadFromStream is
  // charged to it; with no budget passed, none is set.
  if (budget != nullptr) r.file->SetBudget(budget);
  // A load that raises is reported as a failure, yet the previews and pictures are still gathered
  // from whatever items the file kept.
  const test::LoadEnd end = test::Load([&] { r.file->LoadFromStream(s); });
  EXPECT_FALSE(end.Raised()) << end;
  r.previews = ListThumbnails(*r.file, false);
  for (int32_t i = 0; i < r.file->ItemCount(); ++i)
    if (dynamic_cast<TzanAudioPicture*>(r.file->Items(i)) != nullptr) ++r.pictures;
  return r;
}

Bytes PreviewOf(const Parsed& r) {
  // Exactly one preview is required; any other count records a failure and yields empty bytes,
  // which then differ from any expected picture.
  if (r.previews.size() != 1) {
    ADD_FAILURE() << r.previews.size() << " previews";
    return {};
  }
  // The preview's bytes are read straight from its owner's thumbnail stream, from Memory() for
  // Size() bytes.
  const TzanMemoryStream& s = *r.previews[0].owner->FThumbnailStream;
  const uint8_t* data = s.Memory();
  const auto size = static_cast<size_t>(const_cast<TzanMemoryStream&>(s).Size());
  return Bytes(data, data + size);
}

// The first n bytes (n < 0: all but the last -n).
Bytes Cut(const Bytes& bytes, int64_t n) {
  // Negative n counts back from the end: for 200 bytes, n = 100 keeps 100 and n = -1 keeps 199.
  const auto keep = static_cast<size_t>(n < 0 ? int64_t(bytes.size()) + n : n);
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

// The pages of an Ogg stream, each as its bytes.
std::vector<Bytes> Pages(const Bytes& stream) {
  std::vector<Bytes> pages;
  // An Ogg page header is 27 bytes, with byte 26 holding the segment count; the loop stops once
  // fewer than 27 bytes remain.
  for (size_t at = 0; at + 27 <= stream.size();) {
    // Page size is the header, one lacing byte per segment, plus the sum of the lacing values:
    // segments of 255, 255 and 10 give 27 + 3 + 520 = 550.
    size_t size = 27 + stream[at + 26];
    for (size_t i = 0; i < stream[at + 26]; ++i) size += stream[at + 27 + i];
    pages.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return pages;
}

// Two streams multiplexed: both first pages, then the others alternating.
Bytes Interleave(const Bytes& a, const Bytes& b) {
  const std::vector<Bytes> pa = Pages(a), pb = Pages(b);
  Bytes out;
  // Page i of a, then page i of b, so both beginning-of-stream pages lead; when a has 3 pages and
  // b has 5, the order is a0 b0 a1 b1 a2 b2 b3 b4.
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    if (i < pa.size()) out = Cat({out, pa[i]});
    if (i < pb.size()) out = Cat({out, pb[i]});
  }
  return out;
}

// Each test starts from LoadModule in SetUp; front is a 40 by 30 JPEG and back a 12 by 10 PNG, so
// a preview's bytes reveal which picture was picked.
class AudioCoverTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
  const Bytes front = test::MakeJpeg(40, 30);
  const Bytes back = test::MakePng(test::TestPattern(12, 10), false);
};

// A picture of type 3 (front cover) must be shown whatever its position among the pictures;
// without a usable one the other picture is shown.
TEST_F(AudioCoverTest, FrontCoverIsShownWhereverItStands) {
  const Bytes backBlock = PictureBlock(4, "image/png", back);
  const Bytes frontBlock = PictureBlock(3, "image/jpeg", front);
  // Type 3 with MIME "-->" and a link as its data: it is still counted as a picture but must not
  // be the one shown.
  const Bytes garbageFront = PictureBlock(3, "-->", Str("http://example.com/cover.jpg"));
  struct Case {
    const char* name;
    Bytes file;
    int32_t pictures;
    Bytes shown;
  };
  // In the Ogg FLAC case the first packet's 0x7F "FLAC", version 1.0 and 16-bit count of 3
  // announce the three header packets that follow (comments and two pictures); in the last ASF
  // case the attribute type 0 (text) means no picture is counted.
  const Case cases[] = {
      {"flac back, front", Flac({backBlock, frontBlock}), 2, front},
      {"flac front, back", Flac({frontBlock, backBlock}), 2, front},
      {"flac back only", Flac({backBlock}), 1, back},
      // A front cover whose bytes are no picture (a link) gives way.
      {"flac link front, back", Flac({garbageFront, backBlock}), 2, back},
      {"opus back, front",
       OggPages({OpusHead(), OpusTags({"TITLE=x", "METADATA_BLOCK_PICTURE=" + Base64(backBlock),
                                       "metadata_block_picture=" + Base64(frontBlock)})}),
       2, front},
      {"vorbis coverart",
       OggPages({VorbisId(), VorbisTags({"COVERARTMIME=image/png", "COVERART=" + Base64(back)}), Bytes(40, 7)}), 1,
       back},
      {"ogg flac back, front",
       OggPages({Cat({Bytes{0x7F}, Str("FLAC"), Bytes{1, 0, 0, 3}, Str("fLaC"), FlacBlock(0, StreamInfo(), false)}),
                 FlacBlock(4, Comments({"TITLE=x"}), false), FlacBlock(6, backBlock, false),
                 FlacBlock(6, frontBlock, true), Bytes(50, 9)}),
       2, front},
      {"asf back, front",
       Asf({AsfContentDescription({{"Title", 0, Utf16("t")}, {"WM/Picture", 1, WMPicture(4, "image/png", back)},
                                   {"WM/Picture", 1, WMPicture(3, "image/jpeg", front)}})}),
       2, front},
      // Pictures above 64 KB are kept in the header extension's library.
      {"asf library front after content back",
       Asf({AsfContentDescription({{"WM/Picture", 1, WMPicture(4, "image/png", back)}}),
            AsfMetadataLibrary({{"WM/Picture", 1, WMPicture(3, "image/jpeg", front)}})}),
       2, front},
      {"asf picture stored as text", Asf({AsfContentDescription({{"WM/Picture", 0, WMPicture(3, "image/jpeg", front)}})}),
       0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed r = Parse(c.file);
    ASSERT_NE(r.file, nullptr);
    EXPECT_EQ(r.pictures, c.pictures);
    // An empty expected picture means no preview at all; otherwise the shown bytes must equal the
    // expected image exactly.
    if (c.shown.empty()) {
      EXPECT_TRUE(r.previews.empty());
    } else {
      EXPECT_EQ(PreviewOf(r), c.shown);
    }
  }
}

// Through StreamPreview with a 256 by 256 box, the 40 by 30 cover must come back at 40 by 30, not
// scaled up to the box.
TEST_F(AudioCoverTest, ShownAtItsOwnSizeThroughThePipeline) {
  test::HostVersion host(2);
  // One native FLAC file and one Opus file whose picture block is carried base64-encoded in a
  // comment.
  for (const Bytes& file : {Flac({PictureBlock(3, "image/jpeg", front)}),
                            OggPages({OpusHead(), OpusTags({"METADATA_BLOCK_PICTURE=" +
                                                            Base64(PictureBlock(3, "image/jpeg", front))})})}) {
    TMemoryStream s(file.data(), file.size());
    TzanBufferedStream buffered(&s, false);
    const Bitmap32 out = test::ReadBack(StreamPreview(buffered, 256, 256));
    EXPECT_EQ(out.Width(), 40);
    EXPECT_EQ(out.Height(), 30);
  }
}

TEST_F(AudioCoverTest, CommentPacketSplitAcrossPages) {
  // The picture's text spans many pages of few segments each, among pages
  // of another stream; a packet of exactly 255 x n bytes ends with a zero
  // lacing value.
  const Bytes block = PictureBlock(3, "image/jpeg", front);
  const Bytes tags = OpusTags({"METADATA_BLOCK_PICTURE=" + Base64(block)});
  // With maxSegments 1 each page carries a single segment of at most 255 bytes, so the base64 text
  // continues across many pages; 255 packs pages full.
  for (int maxSegments : {1, 3, 255}) {
    SCOPED_TRACE(maxSegments);
    // The Opus stream has serial 7; the other stream (serial 9, two segments per page) is
    // interleaved with it so its pages must be passed over by serial.
    const Bytes opus = OggPages({OpusHead(), tags, Bytes(30, 1)}, 7, maxSegments);
    const Bytes other = OggPages({Str("\x80theora-ish"), Bytes(600, 2)}, 9, 2);
    const Parsed r = Parse(Interleave(other, opus));
    EXPECT_EQ(PreviewOf(r), front);
  }
  Bytes exact = OpusTags({"METADATA_BLOCK_PICTURE=" + Base64(block)});
  // Rounds up past the next multiple of 255, always growing: 600 bytes become (600 / 255 + 1) *
  // 255 = 765; OggPages then laces three 255-byte segments and a final zero lacing value, and the
  // zero bytes after the comments must be tolerated.
  exact.resize((exact.size() / 255 + 1) * 255, 0);  // the comments' end is padding
  const Parsed r = Parse(OggPages({OpusHead(), exact, Bytes(30, 1)}, 7, 4));
  EXPECT_EQ(PreviewOf(r), front);
}

// Padded, short-padded and unpadded forms are accepted; a lone character, '=' inside the text, a
// newline, three '=' and a character outside the alphabet are refused.
TEST(AudioBase64, PaddingVariantsAndBadText) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"", true, ""},          {"TQ==", true, "M"},     {"TQ=", true, "M"},      {"TQ", true, "M"},
      {"TWE=", true, "Ma"},    {"TWE", true, "Ma"},     {"TWFu", true, "Man"},   {"TWFuTQ", true, "ManM"},
      {"T", false, ""},        {"TW=u", false, ""},     {"TWFu\n", false, ""},   {"TQ===", false, ""},
      {"TW-u", false, ""},     {"////", true, "\xFF\xFF\xFF"},
  };
  // A refused text must leave the output empty, as each failing case expects "" bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TzanBudget budget(0);
    TzanMemoryStream out;
    out.SetBudget(&budget);
    // "TWFuTQ" is one full quartet and one unpadded pair, giving "Man" then "M".
    EXPECT_EQ(DecodeBase64(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), out, &budget), c.ok);
    EXPECT_EQ(std::string(out.Memory(), out.Memory() + out.Size()), c.bytes);
  }
}

TEST_F(AudioCoverTest, LyingLengthsKeepWhatCameBefore) {
  const Bytes backBlock = PictureBlock(4, "image/png", back);
  const Bytes frontBlock = PictureBlock(3, "image/jpeg", front);
  // Declares the picture data one byte longer than front, so the claimed data runs past the end of
  // its block.
  const Bytes lyingData = PictureBlock(3, "image/jpeg", front, int64_t(front.size()) + 1);
  // Type 3, then a MIME length of 0x7FFFFFF0 followed only by "image/jpeg", far beyond the block.
  const Bytes lyingMime = Cat({BE32(3), BE32(0x7FFFFFF0), Str("image/jpeg")});
  const Bytes flacHead = Cat({Str("fLaC"), FlacBlock(0, StreamInfo(), false)});
  struct Case {
    const char* name;
    Bytes file;
    int32_t pictures;
    // The expectations require the valid picture that came before or after a broken one to still
    // be read and shown.
    Bytes shown;  // empty: no preview
  };
  // The number 23 is the length of "METADATA_BLOCK_PICTURE="; in the ASF cases 22 is "WM/Picture"
  // in UTF-16 with its terminator, 11 units of 2 bytes; a claimed 1 << 23 block, a 1 << 30 object
  // and a count of 60000 attributes with one present each overrun what follows.
  const Case cases[] = {
      {"picture data longer than its block", Flac({backBlock, lyingData}), 1, back},
      {"MIME length beyond the block", Flac({lyingMime, backBlock}), 1, back},
      {"block longer than the file", Cat({flacHead, FlacBlock(6, backBlock, false), FlacBlock(6, frontBlock, true, 1 << 23)}), 1, back},
      {"file cut inside a block", Cut(Flac({frontBlock}), 100), 0, {}},
      {"no picture", Flac({}), 0, {}},
      {"comment count beyond the packet",
       OggPages({OpusHead(), Cat({Str("OpusTags"), LE32(0), LE32(0xFFFFFFFF),
                                  LE32(uint32_t(23 + Base64(backBlock).size())),
                                  Str("METADATA_BLOCK_PICTURE=" + Base64(backBlock))})}),
       1, back},
      {"comment length beyond the packet",
       OggPages({OpusHead(), Cat({Str("OpusTags"), LE32(0), LE32(2), LE32(uint32_t(23 + Base64(backBlock).size())),
                                  Str("METADATA_BLOCK_PICTURE=" + Base64(backBlock)), LE32(1000), Str("COVERART=")})}),
       1, back},
      {"picture block inside base64 lies",
       OggPages({OpusHead(), OpusTags({"METADATA_BLOCK_PICTURE=" + Base64(lyingData),
                                       "METADATA_BLOCK_PICTURE=" + Base64(backBlock)})}),
       1, back},
      {"not base64", OggPages({OpusHead(), OpusTags({"METADATA_BLOCK_PICTURE=*" + Base64(frontBlock)})}), 0, {}},
      {"page body beyond the file",
       Cut(OggPages({OpusHead(), OpusTags({"COVERART=" + Base64(front)})}), -1), 0, {}},
      {"no picture comment", OggPages({OpusHead(), OpusTags({"TITLE=t"})}), 0, {}},
      {"unknown codec", OggPages({Str("Speex   "), OpusTags({"COVERART=" + Base64(front)})}), 0, {}},
      {"asf picture longer than its attribute",
       Asf({AsfContentDescription({{"WM/Picture", 1, WMPicture(3, "image/jpeg", front, int64_t(front.size()) + 1)},
                                   {"WM/Picture", 1, WMPicture(4, "image/png", back)}})}),
       1, back},
      {"asf MIME text without its end",
       Asf({AsfContentDescription({{"WM/Picture", 1, WMPicture(4, "image/png", back)},
                                   {"WM/Picture", 1, Cat({Bytes{3}, LE32(4), Bytes{'i', 0, 'm', 0}})}})}),
       1, back},
      {"asf object longer than the header",
       Asf({AsfContentDescription({{"WM/Picture", 1, WMPicture(4, "image/png", back)}}),
            AsfObject(kAsfContentDescription, Cat({LE16(1), LE16(22), Utf16("WM/Picture")}), 1 << 30)}),
       1, back},
      {"asf count beyond the object",
       Asf({AsfObject(kAsfContentDescription, Cat({LE16(60000), LE16(22), Utf16("WM/Picture"), LE16(1),
                                                   LE16(uint16_t(WMPicture(4, "image/png", back).size())),
                                                   WMPicture(4, "image/png", back)}))}),
       1, back},
  };
  // Same checks as the cover-choice test: picture count, then either no preview or the exact
  // expected bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed r = Parse(c.file);
    ASSERT_NE(r.file, nullptr);
    EXPECT_EQ(r.pictures, c.pictures);
    if (c.shown.empty()) {
      EXPECT_TRUE(r.previews.empty());
    } else {
      EXPECT_EQ(PreviewOf(r), c.shown);
    }
  }
}

// The big picture is 3 MiB of 0xD8 against a 2 MiB limit, so it cannot fit whatever else is held.
TEST_F(AudioCoverTest, PicturesBeyondTheBudgetAreRefusedAndGivenBack) {
  // A picture larger than the whole budget: refused before it is copied,
  // the smaller one after it still read.
  const Bytes big(3 << 20, 0xD8);
  const Bytes flac = Flac({PictureBlock(3, "image/jpeg", big), PictureBlock(4, "image/png", back)});
  const Bytes opus = OggPages(
      {OpusHead(), OpusTags({"METADATA_BLOCK_PICTURE=" + Base64(PictureBlock(3, "image/jpeg", big)),
                             "METADATA_BLOCK_PICTURE=" + Base64(PictureBlock(4, "image/png", back))})});
  for (const Bytes* file : {&flac, &opus}) {
    TzanBudget budget = TzanBudget::WithLimit(2 << 20);
    {
      const Parsed r = Parse(*file, &budget);
      EXPECT_GT(budget.Refused(), 0);
      // Peak must never exceed the limit, so the refusal has to happen before the big copy, not
      // after.
      EXPECT_LE(budget.Peak(), budget.Limit());
      // Only the FLAC file's preview is checked; for Opus only the refusal and the release are.
      if (file == &flac) {
        EXPECT_EQ(PreviewOf(r), back);
      }
    }
    EXPECT_EQ(budget.Held(), 0);
  }
  // Work: a file of many tiny pages and blocks stops when the allowance is
  // spent, however long it is.
  Bytes blocks = Cat({Str("fLaC"), FlacBlock(0, StreamInfo(), false)});
  // Each header {1, 0, 0, 0} is a padding block of length 0 not marked last, so the walk cannot
  // end at a last-block flag.
  for (int i = 0; i < 100000; ++i) blocks.insert(blocks.end(), {1, 0, 0, 0});  // empty padding blocks
  // Empty blocks come nowhere near a 64 MiB memory limit, so only the second argument's allowance,
  // 40000 against 100000 blocks, can end the walk.
  TzanBudget tight = TzanBudget::WithLimit(64 << 20, 40000);
  const Parsed r = Parse(blocks, &tight);
  EXPECT_TRUE(tight.Work().Exhausted());
}

TEST_F(AudioCoverTest, DetectStringHoldsTheSignatures) {
  const std::string text = BuildDetectString(4096);
  // The signatures are the first four bytes of native FLAC and of an Ogg page, each checked byte
  // by byte.
  EXPECT_NE(text.find(R"([0]="f"&[1]="L"&[2]="a"&[3]="C")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"([0]="O"&[1]="g"&[2]="g"&[3]="S")"), std::string::npos) << text;
}

// ---- files made by the formats' own tools, against exiftool ---------------------

std::string Shell(const std::string& command) {
  std::string out;
  // popen runs the command through the shell; when it cannot start, an empty string is returned
  // without a failure.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A non-zero exit status records a failure, but the output read so far is still returned.
  if (pclose(pipe) != 0) ADD_FAILURE() << "failed: " << command;
  return out;
}

// exiftool's picture of the file: the front cover among its copies of the
// Picture tag, else the first in the file (exiftool lists the last copy
// first), else its CoverArt. Two runs: the copies' picture types, then the
// chosen copy's bytes.
Bytes ExiftoolCover(const std::string& path) {
  // Copy 0 is exiftool's plain tag; group(2) gives "Copy2:".
  auto group = [](size_t k) { return k == 0 ? std::string() : "Copy" + std::to_string(k) + ":"; };
  std::string query = "exiftool -n -s3";
  // Asks for PictureType of the tag and its first seven copies, printed numerically (-n) as bare
  // values (-s3), one per line.
  for (size_t k = 0; k < 8; ++k) query += " -" + group(k) + "PictureType";
  std::vector<std::string> types;
  std::string line;
  // Output is split at newlines; text after the last newline is not kept.
  for (char c : Shell(query + " '" + path + "'")) {
    if (c != '\n') {
      line.push_back(c);
    } else {
      types.push_back(line);
      line.clear();
    }
  }
  std::string tag = "CoverArt";
  if (!types.empty()) {
    // Without a front cover the last listed copy is taken: types {"4", "4"} pick index 1, the tag
    // "Copy1:Picture".
    size_t chosen = types.size() - 1;
    for (size_t k = 0; k < types.size(); ++k)
      if (types[k] == "3") {
        chosen = k;
        break;
      }
    tag = group(chosen) + "Picture";
  }
  // -b prints the chosen tag's raw bytes, used as the expected picture.
  const std::string data = Shell("exiftool -b -" + tag + " '" + path + "'");
  return Bytes(data.begin(), data.end());
}

Bytes ExtractedCover(const std::string& path) {
  const Bytes file = test::ReadFileBytes(path);
  // The extractor's answer for a file on disk, through the same Parse and single-preview check as
  // the synthetic cases.
  return PreviewOf(Parse(file));
}

TEST_F(AudioCoverTest, FilesMadeByTheFormatsToolsMatchExiftool) {
  test::TempDir tmp;
  const std::string wav = tmp.Path("s.wav"), frontPath = tmp.Write("front.jpg", front),
                    backPath = tmp.Write("back.png", back);
  // A quarter second of a tone, mono 16-bit at 8 kHz.
  Bytes samples;
  // 2000 samples at 8000 Hz make a quarter second; the sign flips every 8 samples, a square wave
  // of period 16 and amplitude 3000.
  for (int i = 0; i < 2000; ++i) {
    const auto v = static_cast<int16_t>((i % 16 < 8 ? 1 : -1) * 3000);
    // Samples are stored little-endian, low byte first.
    samples.push_back(uint8_t(v));
    samples.push_back(uint8_t(uint16_t(v) >> 8));
  }
  // The RIFF size 36 + data covers "WAVE" (4), the fmt chunk (8 + 16) and the data header (8); fmt
  // is PCM, mono, 8000 Hz, 16000 bytes per second, block align 2, 16 bits.
  tmp.Write("s.wav", Cat({Str("RIFF"), LE32(uint32_t(36 + samples.size())), Str("WAVEfmt "), LE32(16),
                          Bytes{1, 0, 1, 0}, LE32(8000), LE32(16000), Bytes{2, 0, 16, 0}, Str("data"),
                          LE32(uint32_t(samples.size())), samples}));
  // The flac tool's picture spec is type|MIME|description|dimensions|file; the back is given
  // before the front so order alone cannot pick the cover.
  const std::string pictures = "--picture='4|image/png|back||" + backPath + "' --picture='3|image/jpeg|front||" +
                               frontPath + "'";
  // A Vorbis file gets its picture through a comment holding the base64
  // block, as taggers write it.
  const std::string block = Base64(PictureBlock(3, "image/jpeg", front));
  // A WMA file gets its pictures from mutagen, as WM/Picture attributes
  // (a value above 64 KB goes to the metadata library).
  const Bytes big = Cat({front, Bytes(70000, 0)});
  // A front followed by 70000 zero bytes, over 64 KB, so the expected cover of b.wma is this whole
  // file, not front.
  const std::string bigPath = tmp.Write("big.jpg", big);
  // Each value packs the type byte and 32-bit little-endian data length, the MIME in UTF-16LE with
  // its terminator, an empty UTF-16 description (two zero bytes), then the data; back is stored
  // before front.
  const std::string wmPicture =
      "/usr/bin/python3 -c 'import struct, sys; from mutagen.asf import ASF, ASFByteArrayAttribute as B\n"
      "def p(t, m, f):\n d = open(f, \"rb\").read()\n"
      " return B(struct.pack(\"<bI\", t, len(d)) + (m + \"\\0\").encode(\"utf-16-le\") + b\"\\0\\0\" + d)\n"
      "a = ASF(sys.argv[1]); a[\"WM/Picture\"] = [p(4, \"image/png\", sys.argv[2]), p(3, \"image/jpeg\", sys.argv[3])]; "
      "a.save()' ";
  // ffmpeg encodes the tone as wmav2, and the Python script above then adds the pictures to that
  // file.
  const std::string wma = "ffmpeg -loglevel error -y -i '" + wav + "' -c:a wmav2 ";
  struct Case {
    const char* name;
    std::string command;
    Bytes expected;
  };
  // An empty expected picture stands for the front JPEG.
  const Case cases[] = {
      {"a.flac", "flac -s -f " + pictures + " '" + wav + "' -o '" + tmp.Path("a.flac") + "'"},
      {"b.flac", "flac -s -f '" + wav + "' -o '" + tmp.Path("b.flac") + "' && metaflac --import-picture-from='3|image/jpeg|front||" +
                     frontPath + "' --import-picture-from='4|image/png|back||" + backPath + "' '" + tmp.Path("b.flac") + "'"},
      {"a.oga", "flac -s -f --ogg " + pictures + " '" + wav + "' -o '" + tmp.Path("a.oga") + "'"},
      {"a.opus", "opusenc --quiet --picture '4||back||" + backPath + "' --picture '3||front||" + frontPath + "' '" + wav +
                     "' '" + tmp.Path("a.opus") + "'"},
      {"a.ogg", "oggenc -Q '" + wav + "' -o '" + tmp.Path("a.ogg") + "' && vorbiscomment -a -t 'METADATA_BLOCK_PICTURE=" +
                    block + "' '" + tmp.Path("a.ogg") + "'"},
      {"a.wma", wma + "'" + tmp.Path("a.wma") + "' && " + wmPicture + "'" + tmp.Path("a.wma") + "' '" + backPath +
                    "' '" + frontPath + "'"},
      {"b.wma", wma + "'" + tmp.Path("b.wma") + "' && " + wmPicture + "'" + tmp.Path("b.wma") + "' '" + backPath +
                    "' '" + bigPath + "'", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tools' error output is discarded; a failing command is still reported by Shell through
    // its exit status.
    Shell("(" + c.command + ") 2>/dev/null");
    const Bytes oracle = ExiftoolCover(tmp.Path(c.name));
    // exiftool must agree with the known picture first, so a mismatch on the next line points at
    // the extraction rather than the oracle.
    EXPECT_EQ(oracle, c.expected.empty() ? front : c.expected);
    EXPECT_EQ(ExtractedCover(tmp.Path(c.name)), oracle);
  }
}

TEST_F(AudioCoverTest, CorpusFilesMatchExiftool) {
  // Files the corpus lacks are skipped by the continue below; a found file must give exiftool a
  // picture to compare against.
  ZAN_REQUIRE_CORPUS();
  for (const char* name : {"audio/Opus_picture.opus", "audio/testFLAC_coverArt.flac"}) {
    SCOPED_TRACE(name);
    const std::optional<std::string> path = test::CorpusFile(name);
    if (!path) continue;
    const Bytes oracle = ExiftoolCover(*path);
    ASSERT_FALSE(oracle.empty());
    EXPECT_EQ(ExtractedCover(*path), oracle);
  }
}

// The fuzz seeds of the audio family. Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='AudioFuzzSeeds.*'
TEST(AudioFuzzSeeds, DISABLED_Write) {
  // The module is loaded here by hand, since this test does not use the fixture's SetUp.
  LoadModule();
  const Bytes png = test::MakePng(test::TestPattern(4, 3), false);
  const Bytes block = PictureBlock(3, "image/png", png);
  test::WriteFuzzSeed("audio", "two-pictures.flac", Flac({PictureBlock(4, "image/png", png), block}));
  // Serial 5, at most two segments per page, so the picture's comment is spread over many pages.
  test::WriteFuzzSeed("audio", "split.opus",
                      OggPages({OpusHead(), OpusTags({"METADATA_BLOCK_PICTURE=" + Base64(block)}), Bytes(8, 1)}, 5, 2));
  // The COVERART value is written as unpadded base64.
  test::WriteFuzzSeed("audio", "coverart.ogg",
                      OggPages({VorbisId(), VorbisTags({"COVERARTMIME=image/png", "COVERART=" + Base64(png, false)})}));
  // Here the Ogg FLAC header count is 2: the comment block and the picture block that follow.
  test::WriteFuzzSeed("audio", "flac-in-ogg.oga",
                      OggPages({Cat({Bytes{0x7F}, Str("FLAC"), Bytes{1, 0, 0, 2}, Str("fLaC"),
                                     FlacBlock(0, StreamInfo(), false)}),
                                FlacBlock(4, Comments({"A=b"}), false), FlacBlock(6, block, true)}));
  // One picture in the content description and one in the header extension's metadata library.
  test::WriteFuzzSeed("audio", "two-pictures.wma",
                      Asf({AsfContentDescription({{"Title", 0, Utf16("t")}, {"WM/Picture", 1, WMPicture(4, "image/png", png)}}),
                           AsfMetadataLibrary({{"WM/Picture", 1, WMPicture(3, "image/png", png)}})}));
}

}  // namespace
}  // namespace zan
