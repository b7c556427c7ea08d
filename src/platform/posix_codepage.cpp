// Code-page text through iconv and file times through the C library.
#include <errno.h>
#include <iconv.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace zan {

namespace {

// Maps a Windows code page number to the name iconv_open expects; a number not listed falls
// through to "CP" plus the number, and when iconv has no such name the callers return nullopt.
std::string IconvName(uint32_t codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 10000: return "MACINTOSH";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 50220: return "ISO-2022-JP";
    case 950: return "BIG5";
    case 1361: return "JOHAB";
    default: break;
  }
  // The ISO 8859 parts follow their numbers, e.g. 28592 gives "ISO-8859-2".
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  if (codePage == 28605) return "ISO-8859-15";
  // e.g. 1252 gives "CP1252".
  return "CP" + std::to_string(codePage);
}

}  // namespace

std::optional<std::string> CodePageToUtf8(const std::string& bytes, uint32_t codePage) {
  // Empty input succeeds before any converter is opened, so even an unknown code page yields an
  // empty string here.
  if (bytes.empty()) return std::string();
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  // iconv advances a non-const input pointer, so it works on a copy.
  std::string input = bytes;
  char* in = input.data();
  size_t inLeft = input.size();
  bool ok = true;
  while (inLeft > 0) {
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only means the 4096-byte buffer filled up; what it holds has just been appended, so
    // the loop goes on. Any other failure, such as an invalid or truncated sequence, fails the
    // whole text.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    // Null input makes iconv write out whatever a stateful converter still holds.
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

// Counts how many source bytes each character came from. The first character of a group carries
// the byte count and later ones carry 0, and each undecodable byte becomes U+FFFD with count 1. So
// the counts always add up to size.
std::optional<std::vector<CodePageChar>> CodePageCharacters(const uint8_t* bytes, size_t size,
                                                            uint32_t codePage) {
  iconv_t cd = iconv_open("UTF-32LE", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::vector<CodePageChar> out;
  // One entry per byte is only a starting guess.
  out.reserve(size);
  // Each character is converted on its own from a fresh state, one byte
  // longer at a time while the converter says the sequence is incomplete
  // (a lead byte); what a stateful converter holds back (a Vietnamese
  // letter waiting for its tone mark) is flushed after each.
  constexpr size_t kLongest = 4;
  char converted[64];
  for (size_t i = 0; i < size;) {
    size_t taken = 0;
    size_t produced = 0;
    for (size_t len = 1; len <= kLongest && i + len <= size; ++len) {
      // Resets the converter so each attempt starts from its initial state.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes + i));
      size_t inLeft = len;
      char* o = converted;
      size_t outLeft = sizeof converted;
      const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
      if (r == static_cast<size_t>(-1) && errno == EINVAL) continue;  // incomplete: one byte more
      if (r == static_cast<size_t>(-1)) break;                         // not defined
      iconv(cd, nullptr, nullptr, &o, &outLeft);
      taken = len;
      // UTF-32LE output is 4 bytes per character.
      produced = (sizeof converted - outLeft) / 4;
      break;
    }
    // A byte that still fails at the end of the input or at kLongest bytes, or that converts to
    // nothing, is replaced and skipped on its own.
    if (taken == 0 || produced == 0) {
      out.push_back({U'\uFFFD', 1});
      i += 1;
      continue;
    }
    for (size_t k = 0; k < produced; ++k) {
      const auto* q = reinterpret_cast<const unsigned char*>(converted + 4 * k);
      // Rebuilds each character from its four little-endian bytes.
      const char32_t c = char32_t(q[0]) | (char32_t(q[1]) << 8) | (char32_t(q[2]) << 16) | (char32_t(q[3]) << 24);
      out.push_back({c, k == 0 ? uint32_t(taken) : 0u});
    }
    i += taken;
  }
  iconv_close(cd);
  return out;
}

std::string SystemCodePageToUtf8(const std::string& bytes) {
  if (auto text = CodePageToUtf8(bytes, 1252)) return *text;
  // The fallback reads each byte as the code point of the same value, e.g. 0xE9 gives 0xC3 0xA9.
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Formats a count of 100 ns ticks since 1601 as local "YYYY-MM-DD hh:mm:ss". An empty string means
// before 1970, past year 9999, or not convertible.
std::string FileTimeToText(uint64_t fileTime) {
  // 100 ns units from 1601 to 1970.
  constexpr uint64_t kEpochDelta = 116444736000000000ULL;
  if (fileTime < kEpochDelta) return {};
  // e.g. kEpochDelta + 10000000 gives one second past the 1970 epoch.
  const uint64_t seconds = (fileTime - kEpochDelta) / 10000000ULL;
  if (seconds > static_cast<uint64_t>(253402300799LL)) return {};  // after 9999-12-31
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // The reentrant localtime_r does not share a result buffer between threads.
  if (localtime_r(&t, &local) == nullptr) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace zan
