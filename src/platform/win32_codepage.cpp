// Code-page text and file times through the Windows calls.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "platform/system.h"

namespace zan {

namespace {

std::optional<std::u16string> ToWide(const std::string& bytes, UINT codePage, DWORD flags) {
  if (bytes.empty()) return std::u16string();
  if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n) != n)
    return std::nullopt;
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace

std::optional<std::string> CodePageToUtf8(const std::string& bytes, uint32_t codePage) {
  // Code page 1200 is decoded by hand as little-endian UTF-16: bytes 0x41 0x00 give U+0041, and an
  // odd last byte is dropped.
  if (codePage == 1200) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return Utf16ToUtf8(text);
  }
  // With MB_ERR_INVALID_CHARS, any invalid sequence fails the whole conversion, so the result is
  // nullopt rather than text with replacement characters.
  auto wide = ToWide(bytes, codePage, MB_ERR_INVALID_CHARS);
  if (!wide) return std::nullopt;
  return Utf16ToUtf8(*wide);
}

std::optional<std::vector<CodePageChar>> CodePageCharacters(const uint8_t* bytes, size_t size,
                                                            uint32_t codePage) {
  CPINFO info;
  // An unknown or uninstalled code page makes GetCPInfo fail, which gives nullopt.
  if (!GetCPInfo(codePage, &info)) return std::nullopt;
  std::vector<CodePageChar> out;
  out.reserve(size);
  const auto* text = reinterpret_cast<const char*>(bytes);
  for (size_t i = 0; i < size;) {
    // A lead byte of a double-byte code page takes its trail byte with it.
    const size_t len = info.MaxCharSize > 1 && i + 1 < size && IsDBCSLeadByteEx(codePage, bytes[i]) ? 2 : 1;
    wchar_t wide[8];
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text + i, int(len), wide, 8);
    // A byte that does not convert gives U+FFFD covering one byte, and the walk moves on by one,
    // so a bad lead byte does not swallow the byte after it.
    if (n <= 0) {
      out.push_back({U'\uFFFD', 1});
      i += 1;
      continue;
    }
    bool first = true;
    for (int k = 0; k < n; ++k) {
      char32_t c = static_cast<char16_t>(wide[k]);
      // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      if (c >= 0xD800 && c < 0xDC00 && k + 1 < n && wide[k + 1] >= 0xDC00 && wide[k + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[++k]) - 0xDC00);
      // Only the first character of a conversion carries its byte length and the rest carry 0, so
      // the lengths add up to the bytes consumed.
      out.push_back({c, first ? uint32_t(len) : 0u});
      first = false;
    }
    i += len;
  }
  return out;
}

std::string SystemCodePageToUtf8(const std::string& bytes) {
  // With no error flag, bytes the system code page cannot map are replaced instead of failing; a
  // failed call gives an empty string.
  auto wide = ToWide(bytes, CP_ACP, 0);
  if (!wide) return {};
  return Utf16ToUtf8(*wide);
}

std::string FileTimeToText(uint64_t fileTime) {
  FILETIME utc;
  utc.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFu);
  utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  FILETIME local;
  SYSTEMTIME st;
  // The time is shown in local time; if either conversion fails, the result is an empty string.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return text;
}

}  // namespace zan
