// The command-line tool, run as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/process.h"
#include "support/fixtures.h"
#include "support/hostile_inputs.h"

namespace zan {
namespace {

struct CliRun {
  int status;
  std::string out;
};

CliRun Cli(const std::string& args) {
  CliRun r{-1, {}};
  r.status = RunCommand(std::string(ZAN_CLI_PATH) + " " + args + " 2>&1", r.out);
  return r;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

PngImage ReadPng(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  TMemoryStream s(bytes.data(), bytes.size());
  return PngRead(s);
}

TEST(CliThumb, WritesPngsAndReportsByExitStatus) {
  test::TempDir dir;
  const std::string jpg = dir.Write("a.jpg", test::MakeJpeg(400, 300));
  const std::string bad = dir.Write("b.dat", std::vector<uint8_t>(100, 7));

  CliRun r = Cli("thumb " + Q(jpg) + " -s 100x80 -o " + Q(dir.Path("a.png")));
  EXPECT_EQ(r.status, 0) << r.out;
  PngImage png = ReadPng(dir.Path("a.png"));
  EXPECT_EQ(png.width, 100);
  EXPECT_EQ(png.height, 75);
  EXPECT_EQ(png.colorType, PngImage::kRGBA) << "version 2 hosts get alpha";

  r = Cli("thumb " + Q(jpg) + " -s 64 --host-version 1 -o " + Q(dir.Path("b.png")));
  EXPECT_EQ(r.status, 0) << r.out;
  png = ReadPng(dir.Path("b.png"));
  EXPECT_EQ(png.width, 64);
  EXPECT_EQ(png.colorType, PngImage::kRGB);

  r = Cli("thumb " + Q(jpg) + " " + Q(bad) + " -d " + Q(dir.Path("out")));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("b.dat"), std::string::npos) << "the failing file is named";
  EXPECT_EQ(ReadPng(dir.Path("out/a.jpg.png")).width, 256);
}

TEST(CliThumb, UsageAndIoErrorsExitTwoWithOneLine) {
  test::TempDir dir;
  const std::string jpg = dir.Write("a.jpg", test::MakeJpeg(40, 30));
  const std::string cases[] = {
      "thumb",
      "thumb " + Q(dir.Path("missing.jpg")),
      "thumb " + Q(jpg) + " -s 0x10",
      "thumb " + Q(jpg) + " -s big",
      "thumb " + Q(jpg) + " --host-version 3",
      "thumb " + Q(jpg) + " " + Q(jpg) + " -o x.png",
      "thumb " + Q(jpg) + " -o " + Q(dir.Path("no/such/dir/x.png")),
      "frobnicate",
      "list",
      "extract " + Q(jpg),
  };
  for (const auto& args : cases) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << args << "\n" << r.out;
  }

  // A FIFO is refused at once with the same one-line error (a time limit
  // keeps a regression from hanging the test).
  std::string out;
  ASSERT_EQ(RunCommand("mkfifo " + Q(dir.Path("pipe")), out), 0) << out;
  out.clear();
  const int status = RunCommand("timeout 20 " + std::string(ZAN_CLI_PATH) + " thumb " + Q(dir.Path("pipe")) + " 2>&1", out);
  EXPECT_EQ(status, 2) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("pipe"), std::string::npos) << out;

  for (const char* cmd : {"thumb --help", "list --help", "extract --help", "--help"}) {
    const CliRun r = Cli(cmd);
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("usage:"), std::string::npos) << cmd;
  }
}

// A batch spread over worker processes gives what one process gives, file
// for file, with the same exit status; a pipe never sees the progress line.
TEST(CliThumb, BatchOverWorkersMatchesOneProcess) {
  test::TempDir dir;
  std::string files;
  for (int i = 0; i < 7; ++i)
    files += " " + Q(dir.Write("p" + std::to_string(i) + ".jpg", test::MakeJpeg(120 + 40 * i, 90 + 7 * i)));
  files += " " + Q(dir.Write("junk.dat", std::vector<uint8_t>(64, 3)));
  const CliRun one = Cli("thumb" + files + " -s 64 -j 1 -d " + Q(dir.Path("one")));
  const CliRun many = Cli("thumb" + files + " -s 64 -j 3 -d " + Q(dir.Path("many")));
  EXPECT_EQ(one.status, 1) << one.out;
  EXPECT_EQ(many.status, 1) << many.out;
  EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), 1) << "only the failing file:\n" << many.out;
  EXPECT_EQ(many.out.find("files/s"), std::string::npos) << many.out;
  for (int i = 0; i < 7; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg.png";
    EXPECT_EQ(test::ReadFileBytes(dir.Path("one/" + name)), test::ReadFileBytes(dir.Path("many/" + name))) << name;
  }
  // An output that cannot be written ends the batch with status 2.
  const CliRun blocked = Cli("thumb" + files + " -j 2 -d /proc/no-such-dir");
  EXPECT_EQ(blocked.status, 2) << blocked.out;
}

// The PNG level changes the size of the file, never its pixels.
TEST(CliThumb, PngLevelKeepsPixels) {
  test::TempDir dir;
  const std::string jpg = dir.Write("a.jpg", test::MakeJpeg(300, 200));
  std::vector<PngImage> images;
  std::vector<size_t> sizes;
  for (const char* level : {"0", "1", "9"}) {
    const std::string out = dir.Path(std::string("l") + level + ".png");
    const CliRun r = Cli("thumb " + Q(jpg) + " --png-level " + level + " -o " + Q(out));
    ASSERT_EQ(r.status, 0) << r.out;
    images.push_back(ReadPng(out));
    sizes.push_back(test::ReadFileBytes(out).size());
  }
  EXPECT_EQ(images[0].samples, images[1].samples);
  EXPECT_EQ(images[0].samples, images[2].samples);
  EXPECT_GT(sizes[0], sizes[1]);
  for (const char* bad : {"--png-level 10", "--png-level x", "-j 0", "-j", "-j -2"}) {
    const CliRun r = Cli("thumb " + Q(jpg) + " " + bad);
    EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
  }
}

// The desktop thumbnailer entry: a file:// URI with escapes or a path, PNG
// whatever the output is called, at most the requested size, and nothing
// written when there is no thumbnail.
TEST(CliThumbnail, WritesPngOrNothing) {
  test::TempDir dir;
  const std::string jpg = dir.Write("a b%.jpg", test::MakeJpeg(640, 480));
  const std::string junk = dir.Write("junk.jpg", std::vector<uint8_t>(64, 3));
  std::string uri = "file://";
  for (char c : jpg) {
    if (c == ' ') uri += "%20";
    else if (c == '%') uri += "%25";
    else uri += c;
  }
  CliRun r = Cli("thumbnail -s 128 " + Q(uri) + " " + Q(dir.Path("out.jpg")));
  ASSERT_EQ(r.status, 0) << r.out;
  PngImage png = ReadPng(dir.Path("out.jpg"));
  EXPECT_EQ(png.width, 128);
  EXPECT_EQ(png.height, 96);
  r = Cli("thumbnail " + Q(jpg) + " " + Q(dir.Path("plain")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadPng(dir.Path("plain")).width, 256);

  r = Cli("thumbnail " + Q(junk) + " " + Q(dir.Path("none.png")));
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("none.png")));
  for (const std::string& bad : std::vector<std::string>{"http://example.invalid/a.jpg", "file://otherhost/a.jpg",
                                 "file:///a%2", "file://" + jpg + "x"}) {
    r = Cli("thumbnail " + Q(bad) + " " + Q(dir.Path("bad.png")));
    EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("bad.png"))) << bad;
  }
}

TEST(CliList, PlainFileHasNoClassAndNoPreviews) {
  test::TempDir dir;
  const std::string png = dir.Write("a.png", test::MakePng(test::TestPattern(10, 10), false));
  CliRun r = Cli("list " + Q(png) + " --json");
  EXPECT_EQ(r.status, 0) << r.out;
  // Nothing parsed, nothing spent, of the allowance the file's size gives.
  const int64_t allowance = TzanWorkAllowance::LimitForFileSize(int64_t(std::filesystem::file_size(png)));
  EXPECT_EQ(r.out, "{\"class\": null, \"work\": {\"spent\": 0, \"allowance\": " + std::to_string(allowance) +
                       "}, \"previews\": []}\n");
  r = Cli("extract " + Q(png) + " -i 0 -o " + Q(dir.Path("x")));
  EXPECT_EQ(r.status, 1) << r.out;
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// Real camera and raw files through the module, which is unloaded when the
// tool ends: every one gives a thumbnail and the tool exits cleanly.
TEST(CliThumb, CameraAndRawFilesEndCleanly) {
  ZAN_REQUIRE_CORPUS();
  std::string files;
  for (const char* f : {"jpeg_makernote/Nikon_D100.jpg", "jpeg_exif/exiv2-bug443.jpg", "tiff_raw/testARW.arw",
                        "psd/testPSD2.psd", "ico_cur/deerstalker.cur"}) {
    if (const std::optional<std::string> path = test::CorpusFile(f)) files += " " + Q(*path);
  }
  if (files.empty()) return;
  test::TempDir out;
  const CliRun r = Cli("thumb" + files + " -s 96 -d " + Q(out.Path("")));
  EXPECT_EQ(r.status, 0) << r.out;
}

// Every real file of the corpus, parsed as `list` parses it (the request's
// parse, within the request's budget), spends under a tenth of the work
// allowance its size gives it: the allowance leaves real files ample room.
// The text form reports the same figures on a line of its own.
TEST(CliList, CorpusFilesSpendUnderATenthOfTheirWorkAllowance) {
  auto dir = test::CorpusDir();
  if (!dir) GTEST_SKIP() << "corpus absent";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "manifest.tsv") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const CliRun r = Cli("list --json " + Q(path));
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("\"work\": {\"spent\": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    long long spent = -1, allowance = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\"work\": {\"spent\": %lld, \"allowance\": %lld", &spent, &allowance), 2);
    EXPECT_EQ(allowance, TzanWorkAllowance::LimitForFileSize(int64_t(entry.file_size())));
    EXPECT_LT(spent * 10, allowance) << spent << " of " << allowance;
    ++files;
  }
  EXPECT_GT(files, 0);
  ZAN_REQUIRE_CORPUS_FILE(jpeg, "jpeg_makernote/Casio_EX-Z3.jpg");
  const CliRun text = Cli("list " + Q(jpeg));
  EXPECT_NE(text.out.find("\nwork: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" units\n"), std::string::npos) << text.out;
}

// Files whose structures nest or loop end cleanly in the whole module with
// every unit registered: 80,000 nested RIFF lists, and a compound file whose
// preview stream claims 4 GB in a sector chain that points at itself.
TEST(CliThumb, NestedAndLoopingStructuresEndCleanly) {
  test::TempDir dir;
  const std::string nested = dir.Write("nested.avi", hostile::NestedRiffLists(80000));
  const std::string looping = dir.Write("looping.doc", hostile::LoopingCompoundFile());
  const CliRun r = Cli("thumb " + Q(nested) + " " + Q(looping) + " -j 1 -d " + Q(dir.Path("out")));
  EXPECT_EQ(r.status, 1) << r.out << ": neither holds a picture, and neither brings the process down";
  EXPECT_NE(r.out.find("nested.avi"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("looping.doc"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// The desktop's settings (MPFPreviews=1): `list` shows the Multi-Picture
// Format preview of a camera JPEG and `extract` writes exactly the bytes
// exiftool takes for its preview image; without the setting neither sees it.
// Sources other than a claiming class's previews: what `thumb` draws from
// an audio tag's picture or a compound document's thumbnail, `list` names
// (after the class's previews, in the pipeline's order) and `extract`
// writes.
TEST(CliList, EverySourceThePipelineTries) {
  ZAN_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    const char* row;  // the JSON row of preview 0, from the owner on
    std::vector<uint8_t> start;  // the extracted bytes' first ones
  } cases[] = {
      {"ole2/pictures.ppt", "\"owner\": \"document\", \"type\": \"wmf\", \"width\": 160, \"height\": 124",
       {0xD7, 0xCD, 0xC6, 0x9A}},
      {"ole2/testVISIO.vsd", "\"owner\": \"document\", \"type\": \"emf\", \"width\": 1204, \"height\": 1702",
       {1, 0, 0, 0}},
      {"generated/mp3/id3v23_jpeg_cover.mp3", "\"owner\": \"audio tag\", \"type\": \"jpg\"", {0xFF, 0xD8, 0xFF}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::string> path = test::CorpusFile(c.file);
    if (!path) continue;  // the failure names the file
    CliRun r = Cli("list " + Q(*path) + " --json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("{\"index\": 0, " + std::string(c.row)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"chosen\": true"), std::string::npos) << r.out;
    r = Cli("extract " + Q(*path) + " -i 0 -o " + Q(dir.Path("preview")));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(dir.Path("preview"));
    ASSERT_GE(bytes.size(), c.start.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.start.size())), c.start);
    // The extracted preview is a picture the tool draws on its own.
    r = Cli("thumb " + Q(dir.Path("preview")) + " -o " + Q(dir.Path("preview.png")));
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST(CliList, MpfPreviewWithTheDesktopSettings) {
  ZAN_REQUIRE_CORPUS_FILE(lx7, "jpeg_mpf/Panasonic_DMC-LX7.jpg");
  const std::string ini = std::string(ZAN_SOURCE_DIR) + "/data/thumbnailer.ini";
  test::TempDir dir;
  CliRun r = Cli("list " + Q(lx7) + " --json --ini " + Q(ini));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"owner\": \"TzanJpegFile.MPF.Image2\", \"type\": \"jpg\", \"width\": 1440, \"height\": 1080"),
            std::string::npos)
      << r.out;
  r = Cli("extract " + Q(lx7) + " -i 1 -o " + Q(dir.Path("mpf.jpg")) + " --ini " + Q(ini));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string exiftool;
  ASSERT_EQ(RunCommand("exiftool -b -PreviewImage " + Q(lx7), exiftool), 0);
  const std::vector<uint8_t> extracted = test::ReadFileBytes(dir.Path("mpf.jpg"));
  EXPECT_EQ(extracted, std::vector<uint8_t>(exiftool.begin(), exiftool.end()));

  const std::string plain = dir.Write("plain.ini", std::vector<uint8_t>{'[', 'M', 'a', 'i', 'n', ']', '\n'});
  r = Cli("list " + Q(lx7) + " --ini " + Q(plain));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("MPF"), std::string::npos) << r.out;
  r = Cli("extract " + Q(lx7) + " -i 1 -o " + Q(dir.Path("none.jpg")) + " --ini " + Q(plain));
  EXPECT_EQ(r.status, 1) << r.out;
}

}  // namespace
}  // namespace zan
