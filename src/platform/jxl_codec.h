// JPEG XL pictures through libjxl, read from our own streams (never from a
// path): a bare codestream or a container. The decoder draws the smallest
// picture that still covers the box: the codestream's preview frame; else
// the 1/8 (DC) pass of a progressive decode, stopped there; else the whole
// picture. Rows are reduced as libjxl hands them over, so no picture is
// held at full size on our side, and libjxl is asked for its low-memory
// path (rows by callback, orientation applied by us).
//
// libjxl takes its working memory from the heap on its own; what it will
// need is estimated from the headers, per pixel of the frames it decodes,
// and taken from the caller's allowance before any frame is decoded. A
// header that claims more than the allowance gives no picture.
#pragma once

#include <cstdint>

#include "platform/bitmap32.h"
#include "platform/decode_allowance.h"
#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

// A fixed number of bytes (tests, fuzzing, callers without a budget).
class JxlByteLimit : public DecodeAllowance {
 public:
  explicit JxlByteLimit(int64_t limit) : limit_(limit) {}
  void Take(int64_t bytes) override;
  void Give(int64_t bytes) override { held_ -= bytes; }
  int64_t Available() const override { return limit_ - held_; }
  TzanWorkAllowance* Work() override { return nullptr; }
  int64_t Held() const { return held_; }
  int64_t Peak() const { return peak_; }

 private:
  int64_t limit_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
};

// Which picture of the codestream was drawn.
enum class JxlPath {
  PreviewFrame,  // the preview frame the header announces
  DcPass,        // the first displayed frame at 1/8 of its size
  Whole,         // the first displayed frame, all of it
};

struct JxlPicture {
  // The picture reduced by `factor`, rows as stored (orientation not
  // applied); the blend draw mode when it has alpha (straight, not
  // premultiplied).
  Bitmap32 bitmap;
  // The codestream's orientation (1..8); the caller turns the picture.
  int32_t orientation = 1;
  // The picture's size as stored, and the reduction from the decoded
  // frame's size (the preview frame's own size for PreviewFrame).
  int32_t width = 0;
  int32_t height = 0;
  int32_t factor = 1;
  JxlPath path = JxlPath::Whole;
  // The codestream ended before the frame did: what was decoded so far.
  bool incomplete = false;
};

// What libjxl is expected to allocate while it decodes a frame, per pixel,
// by how the frame is coded, as measured on libjxl 0.7 with photographs:
// VarDCT (lossy) frames keep their colour a group at a time (3 to 4 bytes a
// pixel), but their extra channels (alpha) whole, in several copies (about
// 30); modular frames keep every channel whole (lossless about 4.5 bytes a
// channel, squeezed ones about 6.5).
inline constexpr int64_t kJxlVarDctBytesPerPixel = 4;
inline constexpr int64_t kJxlVarDctExtraChannelBytesPerPixel = 32;
inline constexpr int64_t kJxlModularBytesPerChannelPixel = 6;
// Layers blended into one picture are held whole in floats besides.
inline constexpr int64_t kJxlBlendBytesPerChannelPixel = 4;
// Its tables, caches and group buffers.
inline constexpr int64_t kJxlFixedBytes = int64_t(6) << 20;

// Decodes the picture that starts at the stream's position into a picture
// that covers boxWidth x boxHeight once turned upright (see above). Bytes
// are taken from `memory` first (the input, when the stream is not already
// in memory, libjxl's estimated working memory, our reduced picture), the
// pixels drawn charged to `work` (null: unlimited) before decoding. Raises
// zan::Exception when there is no picture, EOutOfResources when the
// allowances do not suffice.
JxlPicture JxlDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, DecodeAllowance& memory,
                     TzanWorkAllowance* work);

}  // namespace zan
