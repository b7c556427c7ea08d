// The library's C interface, linked as a program that embeds it would link
// it: thumbnails equal to what the plug-in's exports in the same library
// return, files in memory equal to files on disk, previews as `zanpictors
// list` numbers them, and the errors a caller sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "module/plugin_api.h"
#include "zanpictors.h"

namespace zan::test {
namespace {

namespace fs = std::filesystem;

// The plug-in's answer for the file, as a host of interface version 2 reads
// it back (the pixels `zanpictors thumb` writes), converted to R G B A.
Rgba PluginThumbnail(const std::string& path, int32_t box) {
  // The plug-in is told once per process, before its first preview call, that the host speaks
  // interface version 2; the static's initialiser runs only on the first entry, and params.size
  // gives the plug-in the structure's size.
  static const bool announced = [] {
    ListDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionHi = 2;
    ListSetDefaultParams(&params);
    return true;
  }();
  (void)announced;
  // Each byte becomes one UTF-16 unit after a cast to unsigned char, so a byte 0xE9 becomes U+00E9
  // rather than a negative value, and a two-byte UTF-8 character becomes two separate units.
  std::u16string wide;
  for (const char c : path) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  Rgba out;
  ZanHBITMAP h = ListGetPreviewBitmapW(wide.c_str(), box, box, nullptr, 0);
  // A null bitmap means the plug-in gave no thumbnail; out is returned with made still false.
  if (h == nullptr) return out;
  ZanBitmapInfo info{};
  EXPECT_NE(zanGdiGetObject(h, &info), 0);
  // One 32-bit word per pixel, width times height, multiplied as size_t.
  std::vector<uint32_t> words(size_t(info.width) * size_t(info.height));
  EXPECT_EQ(zanGdiGetDIBits32(h, 0, info.height, words.data()), info.height);
  zanGdiDeleteObject(h);
  out.made = true;
  out.width = info.width;
  out.height = info.height;
  // Only a DIB section's top byte is read as alpha; any other bitmap kind is taken as opaque
  // (0xFF).
  const bool alpha = info.kind == ZAN_BITMAP_DIB_SECTION;
  // Each word is read as 0xAARRGGBB: 0x80FF2010 gives R 0xFF, G 0x20, B 0x10 and A 0x80, or A 0xFF
  // when the bitmap is not a DIB section.
  for (const uint32_t p : words) {
    out.pixels.push_back(static_cast<uint8_t>(p >> 16));
    out.pixels.push_back(static_cast<uint8_t>(p >> 8));
    out.pixels.push_back(static_cast<uint8_t>(p));
    out.pixels.push_back(alpha ? static_cast<uint8_t>(p >> 24) : 0xFF);
  }
  return out;
}

// The settings the module runs with in this process: those of the file
// ZANPICTORS_INI names (the test runs once without and once with the
// desktop thumbnailer's), given to each call key by key.
zan_settings ModuleSettings() {
  // Starts from zan_settings_init's defaults; with ZANPICTORS_INI unset or empty, those defaults
  // are the answer.
  zan_settings s;
  zan_settings_init(&s);
  const char* ini = std::getenv("ZANPICTORS_INI");
  if (ini == nullptr || *ini == 0) return s;
  // Blank lines and lines starting with ';' or '#' are skipped, a line starting with '[' opens a
  // section, and only key=value lines inside [Main] reach zan_settings_set.
  std::ifstream in(ini);
  std::string line;
  bool main = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // rfind with position 0 tests whether the line starts with "[Main]"; any other header turns
      // the reading off until the next header.
      main = line.rfind("[Main]", 0) == 0;
      continue;
    }
    // The key is everything before the first '=' and the value everything after it, untrimmed:
    // "Foo=a=b" sets Foo to "a=b". A key the library refuses fails the test, naming the line and
    // the library's message.
    const size_t eq = line.find('=');
    if (!main || eq == std::string::npos) continue;
    EXPECT_EQ(zan_settings_set(&s, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str()), ZAN_OK)
        << line << ": " << zan_last_error();
  }
  return s;
}

// For every corpus and sample file at boxes 96 and 256, the C interface must give a thumbnail from
// the file exactly when the plug-in gives one, with the same size and pixels, and the same file's
// bytes in memory must give that thumbnail again.
TEST(CApi, CorpusThumbnailsEqualThePluginsFromFileAndFromMemory) {
  const std::vector<std::string> files = CorpusAndSampleFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const zan_settings settings = ModuleSettings();
  int made = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    for (const int32_t box : {96, 256}) {
      const Rgba plugin = PluginThumbnail(path, box);
      const Rgba fromFile = ApiThumbnailFile(path, box, &settings);
      EXPECT_EQ(fromFile.made, plugin.made) << "box " << box << ": " << fromFile.error;
      // Sizes and pixels are compared only when both made one; a difference in made has already
      // failed above.
      if (!plugin.made || !fromFile.made) continue;
      ++made;
      EXPECT_EQ(fromFile.width, plugin.width);
      EXPECT_EQ(fromFile.height, plugin.height);
      EXPECT_TRUE(fromFile.pixels == plugin.pixels) << "box " << box << ": pixels differ from the plug-in's";
      const std::vector<uint8_t> bytes = ReadAll(path);
      const Rgba fromMemory = ApiThumbnailMemory(bytes, box, &settings);
      EXPECT_TRUE(fromMemory.made) << fromMemory.error;
      EXPECT_EQ(fromMemory.width, fromFile.width);
      EXPECT_EQ(fromMemory.height, fromFile.height);
      EXPECT_TRUE(fromMemory.pixels == fromFile.pixels) << "box " << box << ": memory differs from file";
    }
  }
  // made counts file-and-box pairs, at most twice the file count, so with 10 files at least 11 of
  // the 20 pairs must give a thumbnail.
  EXPECT_GT(made, static_cast<int>(files.size()));  // most files give a thumbnail at both boxes
}

// One 64 by 48 box asked for as PNG and as RGBA must give the same size; the PNG must open with
// its eight-byte signature and decode to exactly the RGBA bytes.
TEST(CApi, PngIsTheRgbaPictureEncoded) {
  const std::string path = std::string(ZAN_SOURCE_DIR) + "/samples/disc-alpha.png";
  zan_thumbnail png{}, rgba{};
  ASSERT_EQ(zan_thumbnail_file(path.c_str(), 64, 48, nullptr, ZAN_FORMAT_PNG, &png), ZAN_OK) << zan_last_error();
  ASSERT_EQ(zan_thumbnail_file(path.c_str(), 64, 48, nullptr, ZAN_FORMAT_RGBA, &rgba), ZAN_OK);
  // More than 8 bytes, so the signature comparison below reads inside the buffer.
  ASSERT_GT(png.size, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data), 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.width, rgba.width);
  EXPECT_EQ(png.height, rgba.height);
  EXPECT_LE(rgba.width, 64);
  EXPECT_LE(rgba.height, 48);
  // RGBA output is packed with four bytes per pixel and no row padding: a 64 by 48 picture is
  // 12288 bytes.
  EXPECT_EQ(rgba.size, size_t(rgba.width) * size_t(rgba.height) * 4);
  // The disc is transparent around its edge: alpha is kept by default...
  EXPECT_EQ(rgba.data[3], 0);
  zan_settings onWhite;
  zan_settings_init(&onWhite);
  ASSERT_EQ(zan_settings_set(&onWhite, "alpha", "0"), ZAN_OK);
  zan_thumbnail white{};
  ASSERT_EQ(zan_thumbnail_file(path.c_str(), 64, 48, &onWhite, ZAN_FORMAT_RGBA, &white), ZAN_OK);
  // ...and laid on white when asked.
  EXPECT_EQ(white.data[0], 0xFF);
  EXPECT_EQ(white.data[3], 0xFF);
  // The PNG decodes to the same pixels.
  EXPECT_EQ(DecodePngRgba(png.data, png.size), std::vector<uint8_t>(rgba.data, rgba.data + rgba.size));
  // Each buffer the library returned goes back through zan_free.
  zan_free(png.data);
  zan_free(rgba.data);
  zan_free(white.data);
}

// The owners `zanpictors list --json` prints, in order.
std::vector<std::string> CliOwners(const std::string& path) {
  // Run through the shell by popen; stderr is discarded so that only the JSON output is read.
  const std::string command = std::string("'") + ZAN_CLI_PATH + "' list --json '" + path + "' 2>/dev/null";
  // pclose as the deleter closes the pipe on every way out; a failed popen leaves it null, nothing
  // is read and no owners are returned.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0) text.append(buf, n);
  std::vector<std::string> owners;
  const std::string key = "\"owner\": \"";
  // Each occurrence of the "owner" key is taken in printed order, its value running to the next
  // double quote: the text "owner": "Exif" yields Exif.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    const size_t end = text.find('"', at);
    owners.push_back(text.substr(at, end - at));
  }
  return owners;
}

// For each sample, the list from the path must name the same owners in the same order as the
// command line tool, and the list from memory the same count and file class; each preview's index
// must equal its position, and extracting it by index gives p.bytes bytes, starting FF D8 for kind
// "jpg", the same from the path as from memory.
TEST(CApi, PreviewsAreNumberedAsListNumbersThemAndExtractGivesTheirBytes) {
  std::vector<std::string> files = {std::string(ZAN_SOURCE_DIR) + "/samples/camera-exif.jpg",
                                    std::string(ZAN_SOURCE_DIR) + "/samples/camera.nef",
                                    std::string(ZAN_SOURCE_DIR) + "/samples/document.psd",
                                    std::string(ZAN_SOURCE_DIR) + "/samples/landscape.bmp"};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    zan_preview_list* list = nullptr;
    ASSERT_EQ(zan_previews_file(path.c_str(), nullptr, &list), ZAN_OK) << zan_last_error();
    std::vector<std::string> owners;
    for (size_t i = 0; i < list->count; ++i) owners.push_back(list->items[i].owner);
    EXPECT_EQ(owners, CliOwners(path));
    const std::vector<uint8_t> file = ReadAll(path);
    zan_preview_list* fromMemory = nullptr;
    ASSERT_EQ(zan_previews_memory(file.data(), file.size(), nullptr, &fromMemory), ZAN_OK);
    EXPECT_EQ(fromMemory->count, list->count);
    EXPECT_STREQ(fromMemory->file_class, list->file_class);
    for (size_t i = 0; i < list->count; ++i) {
      const zan_preview& p = list->items[i];
      EXPECT_EQ(p.index, static_cast<int32_t>(i));
      uint8_t* data = nullptr;
      size_t size = 0;
      ASSERT_EQ(zan_extract_file(path.c_str(), p.index, nullptr, &data, &size), ZAN_OK) << zan_last_error();
      EXPECT_EQ(size, p.bytes);
      if (std::string(p.kind) == "jpg") {
        ASSERT_GE(size, 2u);
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
      }
      uint8_t* again = nullptr;
      size_t againSize = 0;
      ASSERT_EQ(zan_extract_memory(file.data(), file.size(), p.index, nullptr, &again, &againSize), ZAN_OK);
      EXPECT_TRUE(std::equal(data, data + size, again, again + againSize));
      zan_free(data);
      zan_free(again);
    }
    zan_preview_list_free(list);
    zan_preview_list_free(fromMemory);
  }
  // The camera JPEG is listed again because an empty list passes every per-item check above; this
  // check fails if it is empty.
  zan_preview_list* list = nullptr;
  ASSERT_EQ(zan_previews_file(files[0].c_str(), nullptr, &list), ZAN_OK);
  EXPECT_GT(list->count, 0u) << "the camera JPEG carries an EXIF thumbnail";
  zan_preview_list_free(list);
}

// Each failing call must return its expected status, leave the output's data null and set a
// non-empty message; a later successful call must clear the message.
TEST(CApi, FailuresAnswerWithACodeAndAMessage) {
  // The process id in the folder name keeps concurrent runs of the test apart.
  const fs::path dir = fs::temp_directory_path() / ("zan_api_errors_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string text = (dir / "notes.txt").string();
  std::ofstream(text) << "not a picture at all\n";
  const std::string missing = (dir / "missing.jpg").string();
  const std::string sample = std::string(ZAN_SOURCE_DIR) + "/samples/landscape.jpg";
  zan_thumbnail t{};
  // Each case pairs a call with the path it is given and the status it must return; the lambdas
  // capture nothing, so they convert to the plain function pointer.
  struct Case {
    const char* what;
    zan_status (*call)(const std::string&, zan_thumbnail*);
    std::string path;
    zan_status expected;
  };
  const Case cases[] = {
      {"missing file", [](const std::string& p, zan_thumbnail* o) { return zan_thumbnail_file(p.c_str(), 64, 64, nullptr, ZAN_FORMAT_RGBA, o); }, missing, ZAN_E_NOT_FOUND},
      {"a folder", [](const std::string& p, zan_thumbnail* o) { return zan_thumbnail_file(p.c_str(), 64, 64, nullptr, ZAN_FORMAT_RGBA, o); }, dir.string(), ZAN_E_IO},
      {"not a picture", [](const std::string& p, zan_thumbnail* o) { return zan_thumbnail_file(p.c_str(), 64, 64, nullptr, ZAN_FORMAT_PNG, o); }, text, ZAN_E_NO_THUMBNAIL},
      {"empty box", [](const std::string& p, zan_thumbnail* o) { return zan_thumbnail_file(p.c_str(), 0, 64, nullptr, ZAN_FORMAT_RGBA, o); }, sample, ZAN_E_ARGUMENT},
      {"unknown format", [](const std::string& p, zan_thumbnail* o) { return zan_thumbnail_file(p.c_str(), 64, 64, nullptr, static_cast<zan_format>(7), o); }, sample, ZAN_E_ARGUMENT},
      {"empty memory", [](const std::string&, zan_thumbnail* o) { return zan_thumbnail_memory(nullptr, 0, 64, 64, nullptr, ZAN_FORMAT_RGBA, o); }, "", ZAN_E_NO_THUMBNAIL},
      {"bad settings size", [](const std::string& p, zan_thumbnail* o) { zan_settings s; zan_settings_init(&s); s.struct_size = 4096; return zan_thumbnail_file(p.c_str(), 64, 64, &s, ZAN_FORMAT_RGBA, o); }, sample, ZAN_E_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null value in data before each call makes the null check below show that the failing
    // call itself reset it.
    t.data = reinterpret_cast<uint8_t*>(&t);  // overwritten on entry
    EXPECT_EQ(c.call(c.path, &t), c.expected) << zan_last_error();
    EXPECT_EQ(t.data, nullptr);
    EXPECT_STRNE(zan_last_error(), "");
  }
  EXPECT_EQ(zan_thumbnail_file(missing.c_str(), 64, 64, nullptr, ZAN_FORMAT_RGBA, &t), ZAN_E_NOT_FOUND);
  EXPECT_NE(std::string(zan_last_error()).find("missing.jpg"), std::string::npos) << "the message names the file";
  ASSERT_EQ(zan_thumbnail_file(sample.c_str(), 64, 64, nullptr, ZAN_FORMAT_RGBA, &t), ZAN_OK);
  EXPECT_STREQ(zan_last_error(), "") << "a call that succeeds clears the message";
  zan_free(t.data);

  // chmod 0 removes every permission, so the open is refused and the status must be ZAN_E_ACCESS
  // rather than ZAN_E_NOT_FOUND or ZAN_E_IO.
  if (geteuid() != 0) {  // root reads every file
    const std::string locked = (dir / "locked.jpg").string();
    fs::copy_file(sample, locked);
    chmod(locked.c_str(), 0);
    EXPECT_EQ(zan_thumbnail_file(locked.c_str(), 64, 64, nullptr, ZAN_FORMAT_RGBA, &t), ZAN_E_ACCESS);
  }

  zan_settings s;
  zan_settings_init(&s);
  // An unknown key is refused; "MPFPreviews" and "mpfpreviews" name the same key, and a value
  // "yes" is refused while "0x1" is read as 1.
  EXPECT_EQ(zan_settings_set(&s, "NoSuchSetting", "1"), ZAN_E_ARGUMENT);
  EXPECT_EQ(zan_settings_set(&s, "MPFPreviews", "yes"), ZAN_E_ARGUMENT);
  EXPECT_EQ(zan_settings_set(&s, "mpfpreviews", "0x1"), ZAN_OK);
  EXPECT_EQ(s.mpf_previews, 1);
  EXPECT_EQ(zan_settings_set(&s, "MaxCacheItem", "5"), ZAN_OK) << "the plug-in's keys are accepted";

  uint8_t* data = nullptr;
  size_t size = 0;
  // An index beyond the file's previews gives ZAN_E_NO_PREVIEW; a missing file gives
  // ZAN_E_NOT_FOUND and leaves data null.
  EXPECT_EQ(zan_extract_file(sample.c_str(), 99, nullptr, &data, &size), ZAN_E_NO_PREVIEW);
  EXPECT_EQ(zan_extract_file(missing.c_str(), 0, nullptr, &data, &size), ZAN_E_NOT_FOUND);
  EXPECT_EQ(data, nullptr);
  zan_preview_list* list = nullptr;
  // Listing an unrecognised file succeeds with no items and an empty file_class, where the
  // thumbnail call on the same text file answered ZAN_E_NO_THUMBNAIL.
  ASSERT_EQ(zan_previews_file(text.c_str(), nullptr, &list), ZAN_OK) << "a file no class claims has no previews";
  EXPECT_EQ(list->count, 0u);
  EXPECT_STREQ(list->file_class, "");
  zan_preview_list_free(list);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zan::test
