// Raw camera files, camera videos and audio files against exiftool, the
// oracle for which previews a file holds and their exact bytes: every
// JPEG that `exiftool -b` gives for PreviewImage, ThumbnailImage,
// JpgFromRaw and CoverArt is one of the previews `zanpictors extract`
// writes, byte for byte; placeholders that are no picture are not offered,
// and the file ends cleanly. Run over the corpus's files (the class, the
// previews and the desktop's thumbnail of each are fixed here too) and over
// files of each layout the tests write.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "isobmff/movie_writer.h"
#include "platform/codecs.h"
#include "platform/process.h"
#include "raw/raw_writer.h"
#include "support/fixtures.h"

namespace zan {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Q(const std::string& s) { return "'" + s + "'"; }

Bytes Base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

struct OracleValue {
  std::string tag;  // "Group:Name"
  Bytes bytes;
};

// What exiftool gives for the four tags, every occurrence (-a), as bytes.
std::vector<OracleValue> ExiftoolPreviews(const std::string& path) {
  std::string out;
  const int status = RunCommand("exiftool -a -G1 -j -b -PreviewImage -ThumbnailImage -JpgFromRaw -CoverArt " + Q(path) +
                                    " 2>/dev/null",
                                out);
  EXPECT_EQ(status, 0) << "exiftool must be installed (libimage-exiftool-perl)";
  // Each line of the JSON object: "Group:Name": "value" (binary values as
  // "base64:..."). Scanned by hand: the values run to megabytes.
  std::vector<OracleValue> values;
  size_t at = 0;
  while ((at = out.find("\n  \"", at)) != std::string::npos) {
    const size_t keyStart = at + 4;
    const size_t keyEnd = out.find('"', keyStart);
    if (keyEnd == std::string::npos || out.compare(keyEnd, 4, "\": \"") != 0) {
      at = keyStart;
      continue;
    }
    const std::string key = out.substr(keyStart, keyEnd - keyStart);
    const size_t valueStart = keyEnd + 4;
    const size_t valueEnd = out.find('"', valueStart);
    if (valueEnd == std::string::npos) break;
    const std::string value = out.substr(valueStart, valueEnd - valueStart);
    at = valueEnd;
    const std::string name = key.substr(key.find(':') + 1);
    if (name != "PreviewImage" && name != "ThumbnailImage" && name != "JpgFromRaw" && name != "CoverArt") continue;
    values.push_back({key, value.rfind("base64:", 0) == 0 ? Base64(value.substr(7)) : Bytes(value.begin(), value.end())});
  }
  return values;
}

struct OurPreview {
  std::string owner, type;
  int32_t width = 0, height = 0;
  Bytes bytes;
};

struct OurList {
  std::string cls;
  std::vector<OurPreview> previews;
};

// The class and previews `zanpictors list --json` names, each preview's
// bytes as `zanpictors extract` writes them, with the desktop's settings.
OurList Ours(const std::string& path, const test::TempDir& tmp) {
  const std::string ini = std::string(ZAN_SOURCE_DIR) + "/data/thumbnailer.ini";
  std::string json;
  EXPECT_EQ(RunCommand(std::string(ZAN_CLI_PATH) + " list " + Q(path) + " --json --ini " + Q(ini), json), 0) << path;
  OurList list;
  std::smatch m;
  if (std::regex_search(json, m, std::regex("\"class\": \"([^\"]*)\""))) list.cls = m[1];
  const std::regex preview(
      "\"index\": (\\d+), \"owner\": \"([^\"]*)\", \"type\": \"([^\"]*)\", \"width\": (\\d+), \"height\": (\\d+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), preview); it != std::sregex_iterator(); ++it) {
    OurPreview p;
    p.owner = (*it)[2];
    p.type = (*it)[3];
    p.width = std::stoi((*it)[4]);
    p.height = std::stoi((*it)[5]);
    const std::string out = tmp.Path("preview-" + std::string((*it)[1]));
    std::string ignored;
    EXPECT_EQ(RunCommand("ZANPICTORS_INI=" + Q(ini) + " " + std::string(ZAN_CLI_PATH) + " extract " + Q(path) + " -i " +
                             std::string((*it)[1]) + " -o " + Q(out),
                         ignored),
              0);
    p.bytes = test::ReadFileBytes(out);
    list.previews.push_back(std::move(p));
  }
  return list;
}

bool IsPicture(const Bytes& b) {
  return (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) ||
         (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G');
}

// Every picture exiftool gives is one of ours, byte for byte; no
// placeholder is offered. Returns the tags each of ours matched.
std::vector<std::string> AgreeWithExiftool(const std::string& path, const OurList& ours) {
  std::vector<std::string> matched(ours.previews.size());
  for (const OracleValue& v : ExiftoolPreviews(path)) {
    bool found = false;
    for (size_t i = 0; i < ours.previews.size(); ++i) {
      if (ours.previews[i].bytes != v.bytes) continue;
      found = true;
      matched[i] += (matched[i].empty() ? "" : " ") + v.tag;
    }
    if (IsPicture(v.bytes)) {
      EXPECT_TRUE(found) << path << ": exiftool's " << v.tag << " (" << v.bytes.size() << " bytes) is none of ours";
    } else {
      EXPECT_FALSE(found) << path << ": the placeholder " << v.tag << " is offered";
    }
  }
  return matched;
}

// The desktop's thumbnail at 256: its size, (0, 0) when there is none.
std::pair<int32_t, int32_t> DesktopThumbnail(const std::string& path, const test::TempDir& tmp) {
  const std::string out = tmp.Path("thumbnail.png");
  std::filesystem::remove(out);
  std::string ignored;
  const std::string ini = std::string(ZAN_SOURCE_DIR) + "/data/thumbnailer.ini";
  if (RunCommand(std::string(ZAN_CLI_PATH) + " thumbnail -s 256 --ini " + Q(ini) + " " + Q(path) + " " + Q(out) +
                     " 2>/dev/null",
                 ignored) != 0)
    return {0, 0};
  const Bytes png = test::ReadFileBytes(out);
  TMemoryStream s(png.data(), png.size());
  const PngImage image = PngRead(s);
  return {image.width, image.height};
}

struct Preview {
  const char* owner;  // the last part of the owner's name
  const char* type;
  int32_t width, height;
};

struct CorpusCase {
  const char* file;
  const char* cls;
  std::vector<Preview> previews;
  int32_t width, height;  // the desktop's thumbnail at 256; 0 x 0 for none
};

const CorpusCase kCorpus[] = {
    {"cr3/Canon-R6-pruned.cr3", "TzanCr3File",
     {{"ThumbnailImage", "jpg", 160, 120}, {"PreviewImage", "jpg", 1620, 1080}}, 256, 171},
    {"crw/Canon_PowerShot_S40.crw", "TzanCrwFile", {{"ThumbnailImage", "jpg", 160, 120}}, 256, 192},
    {"raf/FujiFilm_S5Pro.raf", "TzanRafFile", {{"PreviewImage", "jpg", 8, 8}, {"IFD1", "jpg", 160, 120}}, 256, 192},
    {"rw2/Panasonic_LX3.rw2", "TzanRw2File", {{"JpgFromRaw", "jpg", 8, 8}}, 256, 256},
    {"x3f/SigmaDP2.x3f", "TzanX3fFile", {{"JpgFromRaw", "jpg", 8, 8}}, 256, 256},
    // A cut-down sample whose preview is a placeholder.
    {"mrw/Minolta_A2_stub.mrw", "TzanMrwFile", {}, 0, 0},
    {"video/QuickTime_Pentax.mov", "TzanMovieFile", {{"covr", "jpg", 8, 8}}, 256, 256},
    {"video/uuid540.mp4", "TzanMovieFile", {{"thmb", "jpg", 960, 540}}, 256, 144},
    {"m4a/QuickTime_stub.m4a", "TzanM4aFile", {}, 0, 0},
    // TIFF-based raw files with the desktop's settings: the largest preview
    // each holds (the cut-down CR2 and D70 NEF hold placeholders only).
    {"tiff_raw/CanonRaw.cr2", "TzanTiffMMFile", {}, 0, 0},
    {"tiff_raw/DNG.dng", "TzanTiffMMFile", {{"IFD0", "bmp", 8, 8}}, 8, 8},
    {"tiff_raw/Nikon.nef", "TzanTiffMMFile", {}, 0, 0},
    {"tiff_raw/testARW.arw", "TzanTiffMMFile", {{"IFD0", "jpg", 64, 48}, {"IFD1", "jpg", 32, 24}}, 256, 192},
    {"tiff_raw/testNEF.nef", "TzanTiffMMFile", {{"IFD0", "bmp", 16, 12}, {"IFD0", "jpg", 64, 48}}, 256, 192},
    {"tiff_raw/testPEF.pef", "TzanTiffMMFile", {{"IFD1", "jpg", 32, 24}, {"IFD2", "jpg", 64, 48}}, 256, 192},
};

std::string LastPart(const std::string& owner) {
  const size_t dot = owner.rfind('.');
  return dot == std::string::npos ? owner : owner.substr(dot + 1);
}

class RawMovieCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(RawMovieCorpus, PreviewsAreExiftoolsBytesAndTheDesktopThumbnail) {
  const CorpusCase& c = GetParam();
  const auto dir = test::CorpusDir();
  if (!dir || !std::filesystem::exists(*dir / "manifest.tsv")) GTEST_SKIP() << "corpus absent";
  const std::string path = (*dir / c.file).string();
  ASSERT_TRUE(std::filesystem::exists(path)) << "corpus file missing: " << c.file;
  test::TempDir tmp;
  const OurList ours = Ours(path, tmp);
  EXPECT_EQ(ours.cls, c.cls);
  ASSERT_EQ(ours.previews.size(), c.previews.size());
  const std::vector<std::string> matched = AgreeWithExiftool(path, ours);
  for (size_t i = 0; i < ours.previews.size(); ++i) {
    const OurPreview& p = ours.previews[i];
    EXPECT_EQ(LastPart(p.owner), c.previews[i].owner);
    EXPECT_EQ(p.type, c.previews[i].type);
    EXPECT_EQ(p.width, c.previews[i].width);
    EXPECT_EQ(p.height, c.previews[i].height);
    std::printf("[ corpus   ] %s: %s %s %dx%d, %zu bytes = %s\n", c.file, LastPart(p.owner).c_str(), p.type.c_str(),
                p.width, p.height, p.bytes.size(), matched[i].empty() ? "(no exiftool tag)" : matched[i].c_str());
  }
  const auto [width, height] = DesktopThumbnail(path, tmp);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  std::printf("[ corpus   ] %s: %s, desktop thumbnail %dx%d\n", c.file, ours.cls.c_str(), width, height);
}

INSTANTIATE_TEST_SUITE_P(Files, RawMovieCorpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& param) {
                           std::string name = param.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Every file the manifest lists in these folders is in the table above, and
// is there.
TEST(RawMovieCorpusManifest, ListsOnlyFilesTheTableChecks) {
  const auto dir = test::CorpusDir();
  if (!dir || !std::filesystem::exists(*dir / "manifest.tsv")) GTEST_SKIP() << "corpus absent";
  const Bytes manifest = test::ReadFileBytes((*dir / "manifest.tsv").string());
  const std::string text(manifest.begin(), manifest.end());
  int listed = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string file = text.substr(start, text.find('\t', start) - start);
    start = end + 1;
    const std::string folder = file.substr(0, file.find('/'));
    if (folder != "cr3" && folder != "crw" && folder != "raf" && folder != "rw2" && folder != "x3f" && folder != "mrw" &&
        folder != "video" && folder != "m4a" && folder != "tiff_raw")
      continue;
    ++listed;
    bool inTable = false;
    for (const CorpusCase& c : kCorpus) inTable = inTable || file == c.file;
    EXPECT_TRUE(inTable) << "listed but not checked: " << file;
    EXPECT_TRUE(std::filesystem::exists(*dir / file)) << "corpus file missing: " << file;
  }
  EXPECT_EQ(listed, int(std::size(kCorpus)));
}

// The layouts the tests write agree with exiftool too: every JPEG it finds
// in them is one of ours.
TEST(RawMovieFixtures, PreviewsAreExiftoolsBytes) {
  const Bytes thumb = test::SolidJpeg(16, 12, 0xFF0000FFu);
  const Bytes big = test::CameraJpeg(64, 48, 0xFFFF0000u, 6, thumb);
  test::Cr3Options cr3;
  cr3.thumbnail = thumb;
  cr3.preview = test::SolidJpeg(54, 36, 0xFF00FF00u);
  cr3.full = big;
  test::TiffBuilder cmt1(false);
  cmt1.AddIfd().entries = {cmt1.Ascii(271, "Canon"), cmt1.Short(274, {8})};
  cr3.cmt1 = cmt1.Build();
  const Bytes udta = test::BoxCat({test::Box("thmb", test::BoxCat({test::BE32(0), test::BoxStr("jpeg"), thumb})),
                                   test::Box("NCDT", test::Box("NCTH", big)), test::CoverMeta({{13, big}, {13, thumb}})});
  const struct {
    const char* name;
    Bytes file;
    size_t previews;
  } cases[] = {
      {"t.raf", test::RafFile({big}), 2},
      {"t.rw2", test::Rw2File(big, 8), 2},
      {"t.orf", test::OrfFile(test::OlympusNote(thumb, big), 3), 2},
      {"t.crw", test::CrwFile(test::CiffHeap({{0x2007, big}, {0x2008, thumb}})), 3},
      {"t.mrw", test::MrwFile(big, 6), 1},
      {"t.x3f", test::X3fFile({{thumb}, {big}}), 3},
      {"t.cr3", test::Cr3File(cr3), 3},
      {"t.mp4", test::MovieFile("mp42", udta, test::UuidBox(test::CanonUuid(), test::Box("CNTH", test::Box("CNDA", thumb)))),
       5},
      {"t.m4a", test::MovieFile("M4A ", test::CoverMeta({{13, big}})), 1},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.Write(c.name, c.file);
    const OurList ours = Ours(path, tmp);
    EXPECT_EQ(ours.previews.size(), c.previews);
    AgreeWithExiftool(path, ours);
  }
}

}  // namespace
}  // namespace zan
