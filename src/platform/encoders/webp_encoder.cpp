// The WebP writer: libwebp encodes each bitstream; the extended forms (EXIF,
// animations) are put together here from the chunks of libwebp's output.
#include <webp/encode.h>

#include <cstring>
#include <string>

#include "platform/encoders.h"

namespace zan {

namespace {

// One RIFF chunk: its four-character id and its body, without the pad byte.
struct Chunk {
  std::string id;
  std::vector<uint8_t> body;
};

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Chunk layout: id, little-endian size of the unpadded body, the body, and one zero byte when the
// size is odd.
void PutChunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& body) {
  out.insert(out.end(), id.begin(), id.end());
  PutLe(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

// libwebp's file for the picture.
std::vector<uint8_t> Encode(const Bitmap32& image, const WebpOptions& options) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw Exception("WebP: encoder version mismatch");
  config.lossless = options.lossless ? 1 : 0;
  config.quality = static_cast<float>(options.quality);
  config.exact = 1;  // keep the colour under transparent pixels
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw Exception("WebP: encoder version mismatch");
  picture.use_argb = 1;
  picture.width = image.Width();
  picture.height = image.Height();
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.Bits());
  const int stride = image.Width() * 4;
  // Blend-mode pictures are imported with their alpha; others are imported as BGRX and become
  // opaque. The stride assumes rows packed at exactly 4 × width bytes.
  const int ok = image.GetDrawMode() == DrawMode::Blend ? WebPPictureImportBGRA(&picture, bytes, stride)
                                                        : WebPPictureImportBGRX(&picture, bytes, stride);
  if (!ok) {
    WebPPictureFree(&picture);
    throw Exception("WebP: cannot import the picture");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const int encoded = WebPEncode(&config, &picture);
  // The picture and the writer are freed before the result is checked, so a failed encode frees
  // them too before it throws.
  WebPPictureFree(&picture);
  std::vector<uint8_t> file(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!encoded) throw Exception("WebP: encoding failed");
  return file;
}

// The chunks after the RIFF header of libwebp's file.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& file) {
  std::vector<Chunk> chunks;
  // Parsing starts after the 12-byte RIFF header. Each chunk's size is little-endian, and the next
  // chunk starts at pos + 8 + size, plus 1 when size is odd. Parsing stops when fewer than 8 bytes
  // remain.
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    Chunk c;
    c.id.assign(reinterpret_cast<const char*>(file.data() + pos), 4);
    const uint32_t size = uint32_t(file[pos + 4]) | (uint32_t(file[pos + 5]) << 8) |
                          (uint32_t(file[pos + 6]) << 16) | (uint32_t(file[pos + 7]) << 24);
    c.body.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + size));
    pos += 8 + size + (size & 1);
    chunks.push_back(std::move(c));
  }
  return chunks;
}

// The bitstream chunks of a picture (ALPH and VP8, or VP8L).
std::vector<uint8_t> Bitstream(const Bitmap32& image, const WebpOptions& options) {
  std::vector<uint8_t> out;
  // Only the bitstream chunks are kept, so libwebp's own VP8X or other chunks cannot clash with
  // the ones the caller writes.
  for (const Chunk& c : Chunks(Encode(image, options)))
    if (c.id == "ALPH" || c.id == "VP8 " || c.id == "VP8L") PutChunk(out, c.id, c.body);
  return out;
}

// The canvas size is stored minus one in 3 bytes each; 640 × 480 gives 639 and 479.
std::vector<uint8_t> VP8X(uint32_t flags, int32_t width, int32_t height) {
  std::vector<uint8_t> body;
  PutLe(body, flags, 4);
  PutLe(body, static_cast<uint32_t>(width - 1), 3);
  PutLe(body, static_cast<uint32_t>(height - 1), 3);
  return body;
}

// The "Exif\0\0" prefix is added only when exifPrefix is set.
std::vector<uint8_t> ExifBody(const WebpOptions& options) {
  std::vector<uint8_t> body;
  body.reserve(6 + options.exif.size());
  if (options.exifPrefix)
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) body.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : options.exif) body.push_back(b);
  return body;
}

// The RIFF size counts "WEBP" and the chunks, so 100 bytes of chunks give 104.
void WriteRiff(TStream& stream, const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  PutLe(out, static_cast<uint32_t>(chunks.size() + 4), 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), chunks.begin(), chunks.end());
  stream.WriteBuffer(out.data(), int64_t(out.size()));
}

constexpr uint32_t kAnimation = 0x02, kExif = 0x08, kAlpha = 0x10;

}  // namespace

void WebpEncode(TStream& stream, const Bitmap32& image, const WebpOptions& options) {
  // Without EXIF, libwebp's file is written exactly as it came.
  if (options.exif.empty()) {
    const std::vector<uint8_t> file = Encode(image, options);
    stream.WriteBuffer(file.data(), int64_t(file.size()));
    return;
  }
  // This uses the same test as Encode's import choice, so the flag matches whether an ALPH chunk
  // can appear.
  const uint32_t alpha = image.GetDrawMode() == DrawMode::Blend ? kAlpha : 0;
  std::vector<uint8_t> chunks;
  // The order is VP8X, then the bitstream, then EXIF.
  PutChunk(chunks, "VP8X", VP8X(kExif | alpha, image.Width(), image.Height()));
  const std::vector<uint8_t> bitstream = Bitstream(image, options);
  chunks.insert(chunks.end(), bitstream.begin(), bitstream.end());
  PutChunk(chunks, "EXIF", ExifBody(options));
  WriteRiff(stream, chunks);
}

void WebpEncodeAnimation(TStream& stream, int32_t canvasWidth, int32_t canvasHeight,
                         const std::vector<WebpFrame>& frames, const WebpOptions& options) {
  std::vector<uint8_t> chunks;
  PutChunk(chunks, "VP8X",
           VP8X(kAnimation | kAlpha | (options.exif.empty() ? 0 : kExif), canvasWidth, canvasHeight));
  std::vector<uint8_t> anim;
  PutLe(anim, 0, 4);  // background: transparent
  PutLe(anim, 0, 2);  // loop for ever
  PutChunk(chunks, "ANIM", anim);
  for (const WebpFrame& f : frames) {
    std::vector<uint8_t> body;
    // Offsets are stored halved, so an odd x loses its last bit: x = 5 is stored as 2 and reads
    // back as 4.
    PutLe(body, static_cast<uint32_t>(f.x / 2), 3);
    PutLe(body, static_cast<uint32_t>(f.y / 2), 3);
    PutLe(body, static_cast<uint32_t>(f.image.Width() - 1), 3);
    PutLe(body, static_cast<uint32_t>(f.image.Height() - 1), 3);
    PutLe(body, static_cast<uint32_t>(f.duration), 3);
    body.push_back(0);  // alpha-blended, not disposed
    // Each frame is encoded on its own with the same options.
    const std::vector<uint8_t> bitstream = Bitstream(f.image, options);
    body.insert(body.end(), bitstream.begin(), bitstream.end());
    PutChunk(chunks, "ANMF", body);
  }
  // EXIF, when present, comes after every frame.
  if (!options.exif.empty()) PutChunk(chunks, "EXIF", ExifBody(options));
  WriteRiff(stream, chunks);
}

}  // namespace zan
