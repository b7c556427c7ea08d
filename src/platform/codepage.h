// Text in Windows code pages, property-set stream names and file times: the
// system services that compound documents and property sets need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zan {

// Bytes in a Windows code page (1252, 932, 65001, ...) to UTF-8; nothing
// when the system does not know the code page or the bytes are not valid
// text in it.
std::optional<std::string> CodePageToUtf8(const std::string& bytes, uint32_t codePage);

// One character of 8-bit text: its code point and how many bytes of the
// text it took (0 for a further character the same bytes gave, such as a
// combining mark a code page spells with its letter).
struct CodePageChar {
  char32_t code = 0;
  uint32_t bytes = 1;
};

// 8-bit text in a Windows code page (1252, 936, 932, ...), one character at a
// time as a text-drawing call reads it: a lead byte and its trail byte make
// one character of a double-byte code page, and a byte the code page does
// not define (or a lead byte without its trail) gives U+FFFD for that byte.
// Nothing when the system does not know the code page.
std::optional<std::vector<CodePageChar>> CodePageCharacters(const uint8_t* bytes, size_t size, uint32_t codePage);

// Bytes in the system's 8-bit code page to UTF-8; never fails (bytes that
// the code page leaves undefined are taken as Latin-1). On Windows this is
// the ANSI code page; elsewhere documents are taken as Western (1252).
std::string SystemCodePageToUtf8(const std::string& bytes);

// The storage name of a property-set stream for a format identifier given
// as its 16 bytes in file order: "\x05SummaryInformation" and
// "\x05DocumentSummaryInformation" for the well-known sets, otherwise the
// character 5 and 26 characters spelling the identifier's 128 bits.
std::u16string FmtIdToPropStgName(const uint8_t fmtid[16]);

// A FILETIME (100 ns units since 1601-01-01 UTC) as local date and time
// "YYYY-MM-DD hh:mm:ss"; empty when it cannot be converted.
std::string FileTimeToText(uint64_t fileTime);

}  // namespace zan
