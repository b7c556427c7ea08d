// The property-set stream naming rule (portable; the conversions that need
// the system live in posix_codepage.cpp and win32_codepage.cpp).
#include <cstring>

#include "platform/codepage.h"

namespace zan {

namespace {

// {F29F85E0-4FF9-1068-AB91-08002B27B3D9}, {D5CDD502-...} and {D5CDD505-...}
// in file order.
constexpr uint8_t kSummaryInformation[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                             0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr uint8_t kDocSummaryInformation[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr uint8_t kUserDefinedProperties[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

std::u16string FmtIdToPropStgName(const uint8_t fmtid[16]) {
  if (std::memcmp(fmtid, kSummaryInformation, 16) == 0) return Ascii("\x05" "SummaryInformation");
  if (std::memcmp(fmtid, kDocSummaryInformation, 16) == 0 || std::memcmp(fmtid, kUserDefinedProperties, 16) == 0)
    return Ascii("\x05" "DocumentSummaryInformation");
  // Five bits per character, least significant bits first, over the 128
  // bits in file order; a letter that starts on a byte boundary is upper
  // case.
  static const char kMap[] = "abcdefghijklmnopqrstuvwxyz012345";
  std::u16string out(1, u'\x05');
  size_t byte = 0;
  unsigned bitsLeft = 8;  // unread bits of fmtid[byte]
  while (byte < 16) {
    unsigned value = static_cast<unsigned>(fmtid[byte]) >> (8 - bitsLeft);
    if (bitsLeft >= 5) {
      char c = kMap[value & 31];
      if (bitsLeft == 8 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out += static_cast<char16_t>(c);
      bitsLeft -= 5;
      if (bitsLeft == 0) {
        ++byte;
        bitsLeft = 8;
      }
    } else {
      if (++byte < 16) value |= static_cast<unsigned>(fmtid[byte]) << bitsLeft;
      out += static_cast<char16_t>(kMap[value & 31]);
      bitsLeft += 8 - 5;
    }
  }
  return out;
}

}  // namespace zan
