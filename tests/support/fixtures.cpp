/*
 * Helpers the test suites share: a temporary folder of each test's own, byte vectors from files
 * and memory streams, a parse of bytes through the format registry under a budget, a readable
 * account of how a load ended, paths into an optional corpus, and small encoded pictures from a
 * repeatable pattern. ParseWithRegistry leaves both the file and the budget empty when no class
 * knows the bytes, so callers check the file before use. WriteFuzzSeed writes into the source
 * tree, not a temporary folder.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <typeinfo>

#include "meta/buffered_stream.h"
#include "meta/utils.h"
#include "platform/codecs.h"
#include "platform/encoders.h"

namespace zan::test {

TempDir::TempDir() {
  // Tests run as parallel processes whose seeds and stack addresses can be
  // alike: a random part and a folder made anew keep each one's own.
  static std::atomic<int> counter{0};
  // Drawn once per process from two 32-bit random values, so processes started alike still get
  // different names.
  static const uint64_t process = (uint64_t(std::random_device{}()) << 32) | std::random_device{}();
  // create_directories returns false when the folder already exists, so a name another process
  // took is passed over for the next counter.
  for (;;) {
    dir_ = std::filesystem::temp_directory_path() /
           ("zan_test_" + std::to_string(process) + "_" + std::to_string(counter++));
    if (std::filesystem::create_directories(dir_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string path = Path(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string TempDir::Write(const std::string& name, TMemoryStream& bytes) const {
  return Write(name, StreamBytes(bytes));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

ParsedFile ParseWithRegistry(const std::vector<uint8_t>& bytes) {
  ParsedFile parsed;
  TReadOnlyMemoryStream source(bytes.data(), bytes.size());
  TzanBufferedStream stream(&source, false);
  const TzanMetaFileClass* cls = FindMetaFileClass(stream);
  if (cls == nullptr) return parsed;
  // The budget is sized from the input's byte count and made only once a class is found;
  // ParsedFile owns it while the file holds a plain pointer to it.
  parsed.budget = std::make_unique<TzanBudget>(int64_t(bytes.size()));
  parsed.file = cls->Create();
  // Set before LoadFromStream so the whole load is charged to this budget.
  parsed.file->SetBudget(parsed.budget.get());
  parsed.file->LoadFromStream(stream);
  return parsed;
}

std::vector<uint8_t> PreviewBytes(const TzanMetaObject& node) {
  TzanMemoryStream& s = *node.FThumbnailStream;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

LoadEnd EndOf(std::exception_ptr error) {
  LoadEnd end;
  end.error = error;
  if (!error) return end;
  const std::type_info* type = nullptr;
  try {
    // Rethrowing is how the exception object behind an exception_ptr is reached: a std::exception
    // gives its message and dynamic type, anything else only its type through the ABI call, with
    // the message left empty.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    end.message = e.what();
    type = &typeid(e);
  } catch (...) {
    type = abi::__cxa_current_exception_type();
  }
  if (type == nullptr) {
    end.type = "unknown";
    return end;
  }
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free; on a nonzero status the mangled name is
  // used instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  end.type = status == 0 && name ? name.get() : type->name();
  return end;
}

std::ostream& operator<<(std::ostream& out, const LoadEnd& end) {
  if (!end.Raised()) return out << "no exception";
  return out << end.type << ": " << end.message;
}

std::optional<std::filesystem::path> CorpusDir() {
  const std::filesystem::path dir(ZAN_CORPUS_DIR);
  // The corpus counts as present only when its manifest.tsv exists.
  if (std::filesystem::exists(dir / "manifest.tsv")) return dir;
  return std::nullopt;
}

bool CorpusRequired() {
  const char* value = std::getenv("ZAN_REQUIRE_CORPUS");
  // Only the exact value "1" makes the corpus required; unset or any other value does not.
  return value != nullptr && std::string(value) == "1";
}

std::optional<std::string> CorpusFile(const std::string& relative) {
  const std::optional<std::filesystem::path> dir = CorpusDir();
  if (!dir) {
    // ADD_FAILURE records a failure but lets the test go on; the caller gets nullopt and should
    // skip its work.
    ADD_FAILURE() << "corpus absent (" << ZAN_CORPUS_DIR << "), asked for " << relative;
    return std::nullopt;
  }
  const std::filesystem::path path = *dir / relative;
  if (!std::filesystem::is_regular_file(path)) {
    ADD_FAILURE() << "corpus file missing: " << relative << " (in " << dir->string() << ")";
    return std::nullopt;
  }
  return path.string();
}

Bitmap32 TestPattern(int32_t width, int32_t height, uint32_t seed) {
  Bitmap32 b(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // With width 3, x of 0, 1 and 2 give red 0, 127 and 255; a width of 1 divides by 1 rather
      // than 0.
      const uint32_t r = static_cast<uint32_t>((x * 255) / (width > 1 ? width - 1 : 1));
      const uint32_t g = static_cast<uint32_t>((y * 255) / (height > 1 ? height - 1 : 1));
      // Stripes of blue: with seed 0 and y 0, x 0 gives (0/5+0) even, so 20, and x 1 gives 7/5 =
      // 1, odd, so 230.
      const uint32_t bl = (((x * 7 + seed) / 5 + y / 3) & 1) ? 230u : 20u;
      b.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | bl);
    }
  }
  return b;
}

std::vector<uint8_t> MakeJpeg(int32_t width, int32_t height, int quality) {
  TMemoryStream s;
  JpegEncode(s, TestPattern(width, height), quality);
  return StreamBytes(s);
}

std::vector<uint8_t> MakePng(const Bitmap32& picture, bool withAlpha) {
  PngImage png;
  png.width = picture.Width();
  png.height = picture.Height();
  png.colorType = withAlpha ? PngImage::kRGBA : PngImage::kRGB;
  png.Allocate();
  for (int32_t y = 0; y < png.height; ++y)
    for (int32_t x = 0; x < png.width; ++x) {
      const uint32_t c = picture.Pixel(x, y);
      uint8_t* p = png.PixelPtr(x, y);
      // Pixels are read as 0xAARRGGBB and laid out as R, G, B, then A when alpha is kept.
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
      if (withAlpha) p[3] = uint8_t(c >> 24);
    }
  TMemoryStream s;
  PngWrite(s, png, 6);
  return StreamBytes(s);
}

std::vector<uint8_t> MakeBmp24(const Bitmap32& picture) {
  TMemoryStream s;
  WriteBitmapHeaders(s, picture.Width(), picture.Height(), 24, false);
  const int32_t rowSize = BitmapRowSize(picture.Width(), 24);
  std::vector<uint8_t> row(static_cast<size_t>(rowSize));
  // BMP rows go bottom-up, each in B, G, R order; refilling with zeros keeps the row's padding
  // bytes zero.
  for (int32_t y = picture.Height() - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < picture.Width(); ++x) {
      const uint32_t c = picture.Pixel(x, y);
      row[size_t(x) * 3] = uint8_t(c);
      row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(c >> 16);
    }
    s.WriteBuffer(row.data(), rowSize);
  }
  return StreamBytes(s);
}

void WriteFuzzSeed(const std::string& family, const std::string& name, const std::vector<uint8_t>& bytes,
                   size_t limit) {
  const std::filesystem::path dir = std::filesystem::path(ZAN_SOURCE_DIR) / "fuzz" / "corpus" / family;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // ASSERT only returns from this function, so the size check below is skipped when the write
  // failed.
  ASSERT_TRUE(out.good()) << name;
  // A seed over the limit is still written; the oversize is reported as a nonfatal failure.
  EXPECT_LE(bytes.size(), limit) << name << " should stay small";
}

}  // namespace zan::test
