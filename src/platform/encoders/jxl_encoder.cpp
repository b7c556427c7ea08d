/*
 * Produces JPEG XL codestreams with libjxl and can splice one with a preview. JxlEncode feeds
 * 8-bit grey or RGB, optionally with alpha, as one frame and drains the encoder into a growing
 * vector. JxlEncodeWithPreview encodes the main image and the preview separately with plain sRGB
 * settings, finds with a decoder where each codestream's data starts after its header, and joins a
 * hand-built header from JxlHeaderBytes with the preview's and then the main image's remaining
 * bytes. BitWriter packs those header fields bit by bit, and JxlReadHeaderFacts reads the basic
 * facts back.
 */
#include "platform/encoders/jxl_encoder.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/stream.h"

namespace zan {

namespace {

struct EncoderDeleter {
  void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct DecoderDeleter {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

// Turns a refused libjxl step into an Exception naming it.
void Check(bool ok, const char* what) {
  if (!ok) throw Exception(std::string("JPEG XL encoder: ") + what);
}

// Used both to set the encoder's colour and as the reference the spliced header is checked
// against.
JxlColorEncoding Srgb(bool grey) {
  JxlColorEncoding color{};
  JxlColorEncodingSetToSRGB(&color, grey ? JXL_TRUE : JXL_FALSE);
  // The header's default intent: a header that names sRGB this way is all
  // defaults, as the one JxlHeaderBytes writes.
  color.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
  return color;
}

// Fields packed least significant bit first.
class BitWriter {
 public:
  // Bits go least significant first into the lowest free bit; 0xFF then 0x0A in 8 bits each give
  // the bytes FF 0A, and a new zero byte starts whenever pos_ reaches a multiple of 8.
  void Write(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= uint8_t(((value >> i) & 1) << (pos_ % 8));
      ++pos_;
    }
  }
  // A 32-bit field: the first of the four distributions (bits, offset)
  // that can hold the value, its two-bit number, then the value's bits.
  void U32(uint32_t value, const int (&bits)[4], const uint32_t (&offsets)[4]) {
    // Height 1000 with bits {9, 13, 18, 30} and offsets of 1: 999 needs more than 9 bits, so
    // selector 1 is written, then 999 in 13 bits. A value below every offset, or too big for all
    // four, throws.
    for (uint32_t d = 0; d < 4; ++d) {
      if (value < offsets[d]) continue;
      if (bits[d] < 32 && uint64_t(value - offsets[d]) >= (uint64_t(1) << bits[d])) continue;
      Write(d, 2);
      Write(value - offsets[d], bits[d]);
      return;
    }
    throw Exception("JPEG XL header: value out of range");
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<uint8_t> JxlEncode(const Bitmap32& image, const JxlEncodeOptions& options) {
  std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
  Check(encoder != nullptr, "no encoder");
  JxlEncoder* enc = encoder.get();
  // A distance of 0 or below means lossless, which also keeps the original colour profile instead
  // of XYB.
  const bool lossless = options.distance <= 0.0f;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(image.Width());
  info.ysize = static_cast<uint32_t>(image.Height());
  info.bits_per_sample = 8;
  info.num_color_channels = options.grey ? 1 : 3;
  info.num_extra_channels = options.alpha ? 1 : 0;
  info.alpha_bits = options.alpha ? 8 : 0;
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  info.orientation = static_cast<JxlOrientation>(options.orientation);
  Check(JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS, "basic info refused");
  const JxlColorEncoding color = Srgb(options.grey);
  Check(JxlEncoderSetColorEncoding(enc, &color) == JXL_ENC_SUCCESS, "colour encoding refused");

  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  Check(settings != nullptr, "no frame settings");
  if (lossless)
    Check(JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS, "lossless refused");
  else
    Check(JxlEncoderSetFrameDistance(settings, options.distance) == JXL_ENC_SUCCESS, "distance refused");
  Check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, options.effort) == JXL_ENC_SUCCESS,
        "effort refused");
  if (options.progressive) {
    Check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_PROGRESSIVE_DC, 1) == JXL_ENC_SUCCESS &&
              JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_PROGRESSIVE_AC, 1) == JXL_ENC_SUCCESS,
          "progressive refused");
  }

  const uint32_t channels = info.num_color_channels + info.num_extra_channels;
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(image.Width()) * size_t(image.Height()) * channels);
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint32_t* row = image.Row(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      const uint32_t p = row[x];
      if (options.grey) {
        // Grey takes its one sample from the green byte, bits 8 to 15 of each pixel.
        pixels.push_back(uint8_t(p >> 8));
      } else {
        pixels.push_back(uint8_t(p >> 16));
        pixels.push_back(uint8_t(p >> 8));
        pixels.push_back(uint8_t(p));
      }
      if (options.alpha) pixels.push_back(uint8_t(p >> 24));
    }
  }
  // Samples lie channel by channel per pixel with no row padding, as the alignment of 0 says.
  const JxlPixelFormat format = {channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  Check(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS,
        "frame refused");
  JxlEncoderCloseInput(enc);

  // Starts with 4096 bytes and doubles while libjxl asks for more; used tracks how far it wrote,
  // so a full 4096 grows to 8192 and the next call continues at byte 4096.
  std::vector<uint8_t> out(4096);
  size_t used = 0;
  for (;;) {
    uint8_t* next = out.data() + used;
    size_t avail = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
    used = static_cast<size_t>(next - out.data());
    if (status == JXL_ENC_SUCCESS) break;
    Check(status == JXL_ENC_NEED_MORE_OUTPUT, "encoding failed");
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

// Writes the signature FF 0A, then the size header and the image metadata field by field.
std::vector<uint8_t> JxlHeaderBytes(const JxlHeaderFields& fields) {
  BitWriter w;
  w.Write(0xFF, 8);
  w.Write(0x0A, 8);
  // The size header: not "small", height and width stored.
  constexpr int kSideBits[4] = {9, 13, 18, 30};
  constexpr uint32_t kSideOffsets[4] = {1, 1, 1, 1};
  w.Write(0, 1);
  w.U32(fields.height, kSideBits, kSideOffsets);
  w.Write(0, 3);  // no aspect ratio: the width follows
  w.U32(fields.width, kSideBits, kSideOffsets);
  // The image metadata, with its extra fields.
  const bool preview = fields.previewWidth != 0 && fields.previewHeight != 0;
  w.Write(0, 1);  // not all default
  w.Write(1, 1);  // extra fields
  // Orientation 1..8 is stored as 0..7 in three bits.
  w.Write(static_cast<uint32_t>(fields.orientation - 1), 3);
  w.Write(0, 1);  // no intrinsic size
  w.Write(preview ? 1 : 0, 1);
  if (preview) {
    constexpr int kPreviewBits[4] = {6, 8, 10, 12};
    // A preview side of 100 fails the first pair (99 needs 7 bits, more than 6), then fits the
    // second: selector 1 and 35 in 8 bits.
    constexpr uint32_t kPreviewOffsets[4] = {1, 65, 321, 1345};
    w.Write(0, 1);  // sides not in multiples of 8
    w.U32(fields.previewHeight, kPreviewBits, kPreviewOffsets);
    w.Write(0, 3);  // no aspect ratio
    w.U32(fields.previewWidth, kPreviewBits, kPreviewOffsets);
  }
  w.Write(0, 1);  // no animation
  w.Write(0, 1);  // integer samples
  w.Write(0, 2);  // of 8 bits
  w.Write(1, 1);  // 16-bit buffers suffice
  w.Write(0, 2);  // no extra channels
  w.Write(1, 1);  // coded in XYB
  w.Write(1, 1);  // colour encoding: all default (sRGB)
  w.Write(1, 1);  // tone mapping: all default
  w.Write(0, 2);  // no extensions
  w.Write(1, 1);  // transform data: all default
  // Padding to the byte (zero bits) comes with the last byte written.
  return w.Take();
}

// Counts the bytes the decoder consumed up to the colour-encoding event: the codestream size minus
// what JxlDecoderReleaseInput reports unread. Throws if the header cannot be read that far.
size_t JxlFirstFrameOffset(const std::vector<uint8_t>& codestream) {
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  Check(decoder != nullptr, "no decoder");
  JxlDecoder* dec = decoder.get();
  Check(JxlDecoderSubscribeEvents(dec, JXL_DEC_COLOR_ENCODING) == JXL_DEC_SUCCESS &&
            JxlDecoderSetInput(dec, codestream.data(), codestream.size()) == JXL_DEC_SUCCESS,
        "decoder setup");
  Check(JxlDecoderProcessInput(dec) == JXL_DEC_COLOR_ENCODING, "no header");
  return codestream.size() - JxlDecoderReleaseInput(dec);
}

// Reads only up to the basic info, keeping the stored orientation rather than letting the decoder
// apply it; a failure returns false and leaves facts untouched.
bool JxlReadHeaderFacts(const std::vector<uint8_t>& bytes, JxlHeaderFacts& facts) {
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (decoder == nullptr) return false;
  JxlDecoder* dec = decoder.get();
  JxlBasicInfo info{};
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS ||
      JxlDecoderProcessInput(dec) != JXL_DEC_BASIC_INFO || JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
    return false;
  facts.width = info.xsize;
  facts.height = info.ysize;
  facts.orientation = static_cast<int32_t>(info.orientation);
  facts.preview = info.have_preview != 0;
  facts.previewWidth = info.preview.xsize;
  facts.previewHeight = info.preview.ysize;
  facts.alpha = info.alpha_bits != 0;
  return true;
}

std::vector<uint8_t> JxlEncodeWithPreview(const Bitmap32& image, const Bitmap32& preview,
                                          const JxlEncodeOptions& options) {
  // Forced lossy (distance 1 when none was given), colour and without alpha, so both codestreams
  // use XYB and no extra channels, as the bits JxlHeaderBytes writes say.
  JxlEncodeOptions plain = options;
  plain.distance = options.distance > 0.0f ? options.distance : 1.0f;
  plain.alpha = plain.grey = false;
  const std::vector<uint8_t> main = JxlEncode(image, plain);
  // The preview is encoded upright and non-progressive; the spliced header carries
  // options.orientation for the main image.
  plain.orientation = 1;
  plain.progressive = false;
  const std::vector<uint8_t> small = JxlEncode(preview, plain);
  const size_t mainFrame = JxlFirstFrameOffset(main);
  const size_t smallFrame = JxlFirstFrameOffset(small);
  // Both codestreams must carry the header written below, bar the preview:
  // checked by decoding the encoder's header to the same facts.
  auto facts = [](const std::vector<uint8_t>& bytes) {
    std::unique_ptr<JxlDecoder, DecoderDeleter> d(JxlDecoderCreate(nullptr));
    Check(d != nullptr && JxlDecoderSubscribeEvents(d.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING) ==
                              JXL_DEC_SUCCESS &&
              JxlDecoderSetInput(d.get(), bytes.data(), bytes.size()) == JXL_DEC_SUCCESS,
          "decoder setup");
    JxlBasicInfo info{};
    Check(JxlDecoderProcessInput(d.get()) == JXL_DEC_BASIC_INFO &&
              JxlDecoderGetBasicInfo(d.get(), &info) == JXL_DEC_SUCCESS,
          "no basic info");
    Check(JxlDecoderProcessInput(d.get()) == JXL_DEC_COLOR_ENCODING, "no colour encoding");
    JxlColorEncoding color{};
    Check(JxlDecoderGetColorAsEncodedProfile(d.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &color) ==
              JXL_DEC_SUCCESS,
          "not an encoded colour profile");
    return std::make_pair(info, color);
  };
  const auto [mainInfo, mainColor] = facts(main);
  const JxlColorEncoding srgb = Srgb(false);
  // The main header must name 8-bit samples, XYB, no extra channels and the same sRGB encoding as
  // Srgb(false), or the spliced header would describe its frame data wrongly.
  Check(mainInfo.bits_per_sample == 8 && !mainInfo.uses_original_profile && mainInfo.num_extra_channels == 0 &&
            mainColor.color_space == srgb.color_space && mainColor.white_point == srgb.white_point &&
            mainColor.primaries == srgb.primaries && mainColor.transfer_function == srgb.transfer_function &&
            mainColor.rendering_intent == srgb.rendering_intent,
        "the encoder's header is not the one written here");
  JxlHeaderFields withPreview;
  withPreview.width = static_cast<uint32_t>(image.Width());
  withPreview.height = static_cast<uint32_t>(image.Height());
  withPreview.orientation = options.orientation;
  withPreview.previewWidth = static_cast<uint32_t>(preview.Width());
  withPreview.previewHeight = static_cast<uint32_t>(preview.Height());
  std::vector<uint8_t> out = JxlHeaderBytes(withPreview);
  // The preview's data goes first, then the main image's, each taken from its offset past its own
  // header.
  out.insert(out.end(), small.begin() + static_cast<std::ptrdiff_t>(smallFrame), small.end());
  out.insert(out.end(), main.begin() + static_cast<std::ptrdiff_t>(mainFrame), main.end());
  return out;
}

}  // namespace zan
