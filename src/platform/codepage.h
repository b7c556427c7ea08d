// Text in Windows code pages, property-set stream names and file times: the
// system services that compound documents and property sets need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zan {

// Bytes in a Windows code page (1252, 932, 65001, ...) to UTF-8; nothing
// when the system does not know the code page or the bytes are not valid
// text in it.
std::optional<std::string> CodePageToUtf8(const std::string& bytes, uint32_t codePage);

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
