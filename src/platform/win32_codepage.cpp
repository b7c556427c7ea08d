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
  if (codePage == 1200) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return Utf16ToUtf8(text);
  }
  auto wide = ToWide(bytes, codePage, MB_ERR_INVALID_CHARS);
  if (!wide) return std::nullopt;
  return Utf16ToUtf8(*wide);
}

std::string SystemCodePageToUtf8(const std::string& bytes) {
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
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return text;
}

}  // namespace zan
