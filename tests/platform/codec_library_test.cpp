// The codec libraries opened on first use (Linux): the loader's refusals.
// That a request maps only the libraries it uses, and how the formats fare
// when one is missing, is checked on the command-line tool
// (tests/cli/codec_loading_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codec_library.h"

#if !defined(_WIN32)

namespace zan {
namespace {

// One table of this file's own, over the C library (always at hand).
#define ZAN_TEST_LIBC_FUNCTIONS(X) X(strlen) X(strcmp)
ZAN_CODEC_LIBRARY(TestLibc, ZAN_TEST_LIBC_FUNCTIONS, "libc.so.6")

TEST(CodecLibrary, TableCallsTheLoadedFunctions) {
  ASSERT_TRUE(TestLibcLoad()) << LastCodecLibraryError();
  ASSERT_TRUE(TestLibcLoad()) << "a second load answers from the first";
  // The calls go through the table (whose entries are the library's own
  // functions: under the sanitizers, not their interceptors).
  ASSERT_NE(codecFunctions.strlen, nullptr);
  EXPECT_EQ(strlen("thumbnail"), 9u);
  EXPECT_LT(strcmp("heif", "jxl"), 0);
}

TEST(CodecLibrary, MissingLibrariesAndFunctionsAreRefused) {
  std::string error;
  EXPECT_EQ(OpenCodecLibrary("libzan-no-such-library.so.7", error), nullptr);
  EXPECT_NE(error.find("libzan-no-such-library.so.7"), std::string::npos) << error;

  error.clear();
  void* libc = OpenCodecLibrary("libc.so.6", error);
  ASSERT_NE(libc, nullptr) << error;
  EXPECT_NE(CodecLibrarySymbol(libc, "strlen"), nullptr);
  EXPECT_EQ(CodecLibrarySymbol(libc, "zan_no_such_function"), nullptr);
}

TEST(CodecLibrary, EnvironmentMarksLibrariesMissing) {
  struct Case {
    const char* list;
    const char* soname;
    bool missing;
  };
  const Case cases[] = {
      {"libheif", "libheif.so.1", true},
      {"libheif.so.1", "libheif.so.1", true},
      {"libwebp,libjxl", "libjxl.so.0.7", true},
      {",,libjxl,", "libjxl.so.0.7", true},
      {"libjxl", "libjxl_threads.so.0.7", false},  // a stem is matched up to its dot only
      {"libhei", "libheif.so.1", false},
      {"libheif.so.2", "libheif.so.1", false},
      {"", "libheif.so.1", false},
  };
  const char* saved = std::getenv("ZANPICTORS_MISSING_LIBRARIES");
  const std::string keep = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    ::setenv("ZANPICTORS_MISSING_LIBRARIES", c.list, 1);
    EXPECT_EQ(CodecLibraryMarkedMissing(c.soname), c.missing) << c.list << " / " << c.soname;
  }
  ::setenv("ZANPICTORS_MISSING_LIBRARIES", "libc", 1);
  std::string error;
  EXPECT_EQ(OpenCodecLibrary("libc.so.6", error), nullptr);
  EXPECT_NE(error.find("ZANPICTORS_MISSING_LIBRARIES"), std::string::npos) << error;
  if (saved != nullptr)
    ::setenv("ZANPICTORS_MISSING_LIBRARIES", keep.c_str(), 1);
  else
    ::unsetenv("ZANPICTORS_MISSING_LIBRARIES");
  EXPECT_FALSE(CodecLibraryMarkedMissing("libheif.so.1"));
}

}  // namespace
}  // namespace zan

#endif
