// The codec libraries that only some files need are opened when a file
// needs them (Linux): a request maps only what it uses, and a machine
// without a library still serves every other format, while that library's
// files give no thumbnail, as a failed decode does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/encoders.h"
#include "platform/encoders/jxl_encoder.h"
#include "platform/process.h"
#include "support/fixtures.h"

namespace zan {
namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

struct CliRun {
  int status;
  std::string out;
};

CliRun Cli(const std::string& environment, const std::string& args) {
  CliRun r{-1, {}};
  r.status = RunCommand(environment + " " + std::string(ZAN_CLI_PATH) + " " + args + " 2>&1", r.out);
  return r;
}

// The libraries opened on first use, by the stem of their sonames.
const char* const kLoadedOnUse[] = {"libheif", "libjxl", "libjxl_threads", "libwebp", "libtiff", "libcairo",
                                    "libfontconfig"};

// The sonames the dynamic loader reports opening (LD_DEBUG=files).
std::vector<std::string> Opened(const std::string& out, const char* stem) {
  std::vector<std::string> lines;
  const std::string key = std::string("file=") + stem + ".so";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    lines.push_back(out.substr(at, out.find('\n', at) - at));
  return lines;
}

struct Files {
  test::TempDir dir;
  std::string jpeg, heic, jxl, webp, tiff, wmf;
  Files() {
    const Bitmap32 picture = test::TestPattern(96, 64);
    jpeg = dir.Write("a.jpg", test::MakeJpeg(96, 64));
    HeifEncodeOptions heif;
    heif.thumbnail = 32;
    heic = dir.Write("a.heic", HeifEncode(picture, heif));
    jxl = dir.Write("a.jxl", JxlEncode(picture));
    TMemoryStream w;
    WebpEncode(w, picture);
    webp = dir.Write("a.webp", w);
    TiffPage page;
    page.image = picture;
    page.compression = TiffCompression::Deflate;
    TMemoryStream t;
    TiffEncode(t, {page});
    tiff = dir.Write("a.tif", t);
    wmf = std::string(ZAN_SOURCE_DIR) + "/samples/drawing.wmf";
  }
};

TEST(CodecLoading, DetectAndJpegMapNoCodecLibrary) {
  Files f;
  const std::string requests[] = {
      "detect",
      "thumb " + Q(f.jpeg) + " -s 64 -o " + Q(f.dir.Path("j.png")),
      "thumbnail -s 64 --ini " + Q(std::string(ZAN_SOURCE_DIR) + "/data/thumbnailer.ini") + " " + Q(f.jpeg) + " " +
          Q(f.dir.Path("t.png")),
  };
  for (const std::string& args : requests) {
    const CliRun r = Cli("LD_DEBUG=files", args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    for (const char* stem : kLoadedOnUse)
      EXPECT_TRUE(Opened(r.out, stem).empty()) << args << " opened " << Opened(r.out, stem)[0];
  }
}

// Each kind opens its own library and no other of the list; with that
// library missing it gives no thumbnail (status 1, one line naming the
// file) while a JPEG in the same batch still does.
TEST(CodecLoading, EachKindOpensItsLibraryAndFailsCleanlyWithoutIt) {
  Files f;
  struct Case {
    std::string file;
    std::vector<std::string> libraries;
  };
  const Case cases[] = {
      {f.heic, {"libheif"}},
      {f.jxl, {"libjxl", "libjxl_threads"}},
      {f.webp, {"libwebp"}},
      {f.tiff, {"libtiff"}},
      {f.wmf, {"libcairo", "libfontconfig"}},
  };
  for (const Case& c : cases) {
    const std::string png = Q(f.dir.Path("out.png"));
    CliRun r = Cli("LD_DEBUG=files", "thumb " + Q(c.file) + " -s 64 -j 1 -o " + png);
    EXPECT_EQ(r.status, 0) << c.file << "\n" << r.out.substr(0, 2000);
    for (const char* stem : kLoadedOnUse) {
      const bool own = std::find(c.libraries.begin(), c.libraries.end(), stem) != c.libraries.end();
      // libtiff's own dependencies include libwebp.
      if (c.libraries[0] == "libtiff" && std::string(stem) == "libwebp") continue;
      EXPECT_EQ(!Opened(r.out, stem).empty(), own) << c.file << ": " << stem;
    }

    std::string missing;
    for (const std::string& l : c.libraries) missing += (missing.empty() ? "" : ",") + l;
    r = Cli("ZANPICTORS_MISSING_LIBRARIES=" + missing,
            "thumb " + Q(c.file) + " " + Q(f.jpeg) + " -s 64 -j 1 -d " + Q(f.dir.Path("out-" + missing)));
    EXPECT_EQ(r.status, 1) << c.file << " without " << missing << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(c.file.substr(c.file.rfind('/') + 1)), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(f.dir.Path("out-" + missing + "/a.jpg.png"))) << missing;
  }
}

}  // namespace
}  // namespace zan
