// Builders of RIFF files for the chunk tests and the fuzz seeds: chunks with
// their pad byte, lists, whole files, and a parse of the bytes by one class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chunk/riff_file.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"

namespace zan::test {

using RiffBytes = std::vector<uint8_t>;

inline RiffBytes RiffStr(const std::string& s) { return RiffBytes(s.begin(), s.end()); }
inline RiffBytes RiffLE32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline RiffBytes RiffLE16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline RiffBytes RiffCat(std::initializer_list<RiffBytes> parts) {
  RiffBytes out;
  for (const RiffBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk: identifier, the body's size (or `size` when given), the body and
// a pad byte when the body's length is odd.
inline RiffBytes Chunk(const std::string& id, const RiffBytes& body, std::optional<uint32_t> size = {}) {
  RiffBytes out = RiffCat({RiffStr(id.substr(0, 4)), RiffLE32(size ? *size : uint32_t(body.size())), body});
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}
inline RiffBytes List(const std::string& type, const RiffBytes& children, const std::string& id = "LIST") {
  return Chunk(id, RiffCat({RiffStr(type.substr(0, 4)), children}));
}
inline RiffBytes RiffFile(const std::string& form, const RiffBytes& children) { return List(form, children, "RIFF"); }

// The bytes parsed by the class through a buffered stream, with the box as
// the default thumbnail size.
inline std::unique_ptr<TzanMetaFile> ParseAs(const TzanMetaFileClass& cls, const RiffBytes& bytes,
                                             TSize box = {96, 96}) {
  TReadOnlyMemoryStream source(bytes.data(), bytes.size());
  TzanBufferedStream stream(&source, false);
  std::unique_ptr<TzanMetaFile> file = cls.Create();
  file->SetDefThumbnailSize(box);
  file->LoadFromStream(stream);
  return file;
}

// The main chunk of a parsed chunk file (null when there is none).
inline TzanChunkFileListChunk* MainChunk(const TzanMetaFile& file) {
  return file.ItemCount() == 0 ? nullptr : dynamic_cast<TzanChunkFileListChunk*>(file.Items(0));
}

inline std::vector<uint8_t> ThumbnailBytes(const TzanMetaObject& node) {
  if (!node.HasOwnThumbnail()) return {};
  const TzanMemoryStream& s = *node.FThumbnailStream;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + const_cast<TzanMemoryStream&>(s).Size());
}

}  // namespace zan::test
