// The file stream reads regular files only, and refusing anything else never
// blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "platform/process.h"
#include "platform/stream.h"
#include "support/fixtures.h"

namespace zan {
namespace {

// Opens the path on another thread and reports how it went: "opened", or the
// error's text. When the open is still waiting after a few seconds (a FIFO
// opened blocking waits for a writer), the test opens the FIFO's write end
// itself to set it free, so a regression fails instead of hanging.
std::string OpenOnce(const std::string& path, bool isFifo, bool& blocked) {
  auto result = std::async(std::launch::async, [path] {
    try {
      TFileStream file(path);
      return std::string("opened");
    } catch (const EFOpenError& e) {
      return std::string(e.what());
    }
  });
  blocked = result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout;
  if (blocked && isFifo) std::ofstream release(path);
  return result.get();
}

TEST(FileStream, OnlyRegularFilesAreOpened) {
  test::TempDir dir;
  const std::string fifo = dir.Path("pipe");
  std::string out;
  ASSERT_EQ(RunCommand("mkfifo '" + fifo + "'", out), 0) << out;
  const std::string regular = dir.Write("file.bin", std::vector<uint8_t>(10, 1));

  struct Case {
    std::string path;
    bool isFifo;
    const char* expected;
  };
  const Case cases[] = {
      {fifo, true, "Not a regular file"},
      {"/dev/null", false, "Not a regular file"},  // a character device
      {dir.Path(""), false, "Not a regular file"},
      {dir.Path("missing"), false, "Cannot open file"},
      {regular, false, "opened"},
  };
  for (const Case& c : cases) {
    bool blocked = false;
    const std::string result = OpenOnce(c.path, c.isFifo, blocked);
    EXPECT_FALSE(blocked) << c.path << ": the open waited";
    EXPECT_NE(result.find(c.expected), std::string::npos) << c.path << ": " << result;
  }

  TFileStream file(regular);
  uint8_t bytes[16] = {};
  EXPECT_EQ(file.Read(bytes, sizeof bytes), 10) << "a regular file reads as before";
  EXPECT_EQ(bytes[9], 1);
}

}  // namespace
}  // namespace zan
