// Helpers shared by the tests: temporary files, the corpus of real files,
// images made in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "meta/budget.h"
#include "meta/meta.h"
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

// A file parsed by the class the registry picks, within a request's budget
// of the file's size, as the front end parses it (no file: no class claims
// the bytes). The budget is declared first so that it outlives the file,
// which gives back what it holds when freed. Parse errors are raised.
struct ParsedFile {
  std::unique_ptr<TzanBudget> budget;
  std::unique_ptr<TzanMetaFile> file;
};
ParsedFile ParseWithRegistry(const std::vector<uint8_t>& bytes);

// The bytes of a node's own preview.
std::vector<uint8_t> PreviewBytes(const TzanMetaObject& node);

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

// The corpus folder of real files (the folder of manifest.tsv), or nothing
// when it is absent, as in a bare clone.
std::optional<std::filesystem::path> CorpusDir();
// The path of a corpus file. A file the test names that is missing fails
// the current test, naming the file (a renamed or removed corpus file must
// not make a test smaller without a word), and gives nothing, so that a
// loop over rows goes on with the others. Tests skip first, with
// ZAN_REQUIRE_CORPUS, when the corpus itself is absent.
std::optional<std::string> CorpusFile(const std::string& relative);
// Whether the corpus must be there (ZAN_REQUIRE_CORPUS=1 in the
// environment, as CI sets it): then a missing corpus fails the tests that
// use it instead of skipping them.
bool CorpusRequired();
// Skips the current test when the corpus is absent (fails it when the
// corpus is required).
#define ZAN_REQUIRE_CORPUS()                                                          \
  if (::zan::test::CorpusDir()) {                                                     \
  } else if (::zan::test::CorpusRequired())                                           \
    GTEST_FAIL() << "corpus absent: " << ZAN_CORPUS_DIR << " (ZAN_REQUIRE_CORPUS=1)"; \
  else                                                                                \
    GTEST_SKIP() << "corpus absent: " << ZAN_CORPUS_DIR
// A test of one named file: skipped when the corpus is absent, failed when
// the corpus is there and the file is not. (Loops over rows use CorpusFile.)
#define ZAN_REQUIRE_CORPUS_FILE(var, relative)                                \
  ZAN_REQUIRE_CORPUS();                                                       \
  const std::optional<std::string> var##_found = ::zan::test::CorpusFile(relative); \
  if (!var##_found) return;                                                   \
  const std::string var = *var##_found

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
