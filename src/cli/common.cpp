/*
 * Small helpers shared by the commands: parsing box and number arguments, checking an input path
 * before a parse, and writing an output file. Each returns false on failure, and those that take
 * an error string fill it, so callers print one message and exit.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/commands.h"

namespace zan::cli {

bool ParseBox(const std::string& text, int& width, int& height) {
  // Digits only and six at most, so std::stoi cannot overflow or throw; zero is refused, and
  // "256x" fails on its empty height.
  auto parseInt = [](const std::string& s, int& out) {
    if (s.empty() || s.size() > 6) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    out = std::stoi(s);
    return out > 0;
  };
  // Either case of separator works: "640X480" gives 640 by 480, and "300" gives 300 by 300.
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    if (!parseInt(text, width)) return false;
    height = width;
    return true;
  }
  return parseInt(text.substr(0, x), width) && parseInt(text.substr(x + 1), height);
}

bool ParseNumber(const std::string& text, int lo, int hi, int& value) {
  // Nine digits at most keep std::stoi within int range.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int v = std::stoi(text);
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

bool CheckReadable(const std::string& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = "no such file";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    error = "is a directory";
    return false;
  }
  // A FIFO, device or socket is refused before anything opens it: opening a
  // FIFO without a writer would block.
  if (!std::filesystem::is_regular_file(status)) {
    error = "not a regular file";
    return false;
  }
  // Opening the file checks permission; on failure errno holds the cause.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // close flushes, so this check also catches errors that show only at the flush.
  if (!out) {
    error = "write failed";
    return false;
  }
  return true;
}

}  // namespace zan::cli
