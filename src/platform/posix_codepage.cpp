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
    default: break;
  }
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  if (codePage == 28605) return "ISO-8859-15";
  return "CP" + std::to_string(codePage);
}

}  // namespace

std::optional<std::string> CodePageToUtf8(const std::string& bytes, uint32_t codePage) {
  if (bytes.empty()) return std::string();
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  std::string input = bytes;
  char* in = input.data();
  size_t inLeft = input.size();
  bool ok = true;
  while (inLeft > 0) {
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

std::string SystemCodePageToUtf8(const std::string& bytes) {
  if (auto text = CodePageToUtf8(bytes, 1252)) return *text;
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

std::string FileTimeToText(uint64_t fileTime) {
  // 100 ns units from 1601 to 1970.
  constexpr uint64_t kEpochDelta = 116444736000000000ULL;
  if (fileTime < kEpochDelta) return {};
  const uint64_t seconds = (fileTime - kEpochDelta) / 10000000ULL;
  if (seconds > static_cast<uint64_t>(253402300799LL)) return {};  // after 9999-12-31
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace zan
