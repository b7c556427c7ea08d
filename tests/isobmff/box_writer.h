// Builders of boxes for the box tests, the HEIF tests and the fuzz seeds:
// plain, full, 64-bit-sized and 'uuid' boxes, big-endian fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zan::test {

using BoxBytes = std::vector<uint8_t>;

inline BoxBytes BoxStr(const std::string& s) { return BoxBytes(s.begin(), s.end()); }
// Big-endian fields, shared with the other writers (one definition when
// both are included).
#ifndef ZAN_TEST_BIG_ENDIAN_FIELDS
#define ZAN_TEST_BIG_ENDIAN_FIELDS
inline BoxBytes BE16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline BoxBytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
#endif
inline BoxBytes BE64(uint64_t v) {
  return {uint8_t(v >> 56), uint8_t(v >> 48), uint8_t(v >> 40), uint8_t(v >> 32),
          uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),  uint8_t(v)};
}
inline BoxBytes BoxCat(std::initializer_list<BoxBytes> parts) {
  BoxBytes out;
  for (const BoxBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box with a 32-bit size: the header's and the body's, or `size` when
// given (to lie about it).
inline BoxBytes Box(const std::string& type, const BoxBytes& body, std::optional<uint32_t> size = {}) {
  return BoxCat({BE32(size ? *size : uint32_t(8 + body.size())), BoxStr(type.substr(0, 4)), body});
}
// A box with the 64-bit size (stored size 1).
inline BoxBytes Box64(const std::string& type, const BoxBytes& body, std::optional<uint64_t> size = {}) {
  return BoxCat({BE32(1), BoxStr(type.substr(0, 4)), BE64(size ? *size : uint64_t(16 + body.size())), body});
}
// A full box: version and flags before the body.
inline BoxBytes FullBox(const std::string& type, uint8_t version, uint32_t flags, const BoxBytes& body) {
  return Box(type, BoxCat({BE32((uint32_t(version) << 24) | (flags & 0xFFFFFF)), body}));
}
// A 'uuid' box with its extended type.
inline BoxBytes UuidBox(const BoxBytes& uuid, const BoxBytes& body) {
  return BoxCat({BE32(uint32_t(24 + body.size())), BoxStr("uuid"), uuid, body});
}

}  // namespace zan::test
