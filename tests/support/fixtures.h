// Helpers shared by the tests: temporary files, the corpus of real files,
// images made in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bitmap32.h"
#include "platform/stream.h"

namespace zan::test {

// A folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string Write(const std::string& name, TMemoryStream& bytes) const;

 private:
  std::filesystem::path dir_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::vector<uint8_t> StreamBytes(TMemoryStream& s);

// How a load ended: without an exception, or with the one kept here. A test
// that expects no preview asserts this too, so that a fault (an index error,
// a null access turned into an exception) cannot pass for a refusal.
struct LoadEnd {
  std::exception_ptr error;  // null: no exception
  std::string type;          // the exception's type, demangled
  std::string message;

  bool Raised() const { return error != nullptr; }
  // Whether the load raised an exception of type E (or derived from it).
  template <class E>
  bool Raised() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }
};
// "no exception", or "zan::EReadError: Stream read error".
std::ostream& operator<<(std::ostream& out, const LoadEnd& end);
LoadEnd EndOf(std::exception_ptr error);

// Runs load and records how it ended; exceptions of every kind are recorded.
template <class F>
LoadEnd Load(F&& load) {
  try {
    load();
    return {};
  } catch (...) {
    return EndOf(std::current_exception());
  }
}

// The corpus folder of real files, or nothing when it is absent.
std::optional<std::filesystem::path> CorpusDir();
// Skips the current test when the corpus (or the named file) is absent.
#define ZAN_REQUIRE_CORPUS_FILE(var, relative)                                    \
  auto var##_dir = ::zan::test::CorpusDir();                                      \
  if (!var##_dir || !std::filesystem::exists(*var##_dir / (relative)))            \
    GTEST_SKIP() << "corpus file absent: " << (relative);                         \
  const std::string var = (*var##_dir / (relative)).string()

// A deterministic picture: gradients with a few sharp edges, opaque.
Bitmap32 TestPattern(int32_t width, int32_t height, uint32_t seed = 1);

// Encoded files made from a picture.
std::vector<uint8_t> MakeJpeg(int32_t width, int32_t height, int quality = 90);
std::vector<uint8_t> MakePng(const Bitmap32& picture, bool withAlpha);
std::vector<uint8_t> MakeBmp24(const Bitmap32& picture);

// Writes a seed file of the fuzz targets into fuzz/corpus/<family>/ of the
// source tree (the disabled *FuzzSeeds tests); seeds stay small.
void WriteFuzzSeed(const std::string& family, const std::string& name, const std::vector<uint8_t>& bytes,
                   size_t limit = 8192);

}  // namespace zan::test
