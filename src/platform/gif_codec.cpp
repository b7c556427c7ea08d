// GIF through giflib 5: the first frame only, read record by record so that
// nothing after the first image is touched. giflib reports errors by return
// code, so the stream callbacks only have to keep exceptions inside.
#include <gif_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codecs.h"

namespace zan {

namespace {

// LZW packs at most a few thousand pixels into a byte; beyond kFreePixels the
// canvas must be backed by data in that proportion.
constexpr int64_t kPixelsPerByte = 4096;

int ReadFn(GifFileType* gif, GifByteType* buf, int len) {
  auto* stream = static_cast<TStream*>(gif->UserData);
  if (len <= 0) return 0;
  try {
    return static_cast<int>(stream->Read(buf, len));
  } catch (...) {
    return 0;  // giflib sees a short read and fails the call
  }
}

[[noreturn]] void Raise(const char* what, int code) {
  const char* detail = GifErrorString(code);
  throw Exception(std::string("GIF error: ") + what + (detail ? std::string(" (") + detail + ")" : std::string()));
}

struct DecoderHolder {
  GifFileType* gif = nullptr;
  ~DecoderHolder() {
    if (gif) {
      int err = 0;
      DGifCloseFile(gif, &err);
    }
  }
};

}  // namespace

// Row order of the four interlace passes.
constexpr int kInterlaceStart[4] = {0, 4, 2, 1}, kInterlaceStep[4] = {8, 8, 4, 2};

Bitmap32 GifDecodeFirstFrame(TStream& stream, const std::function<int32_t(int32_t, int32_t)>& reduction,
                             const TzanDecodeLimits& limits) {
  const int64_t sourceBytes = stream.Remaining();
  int err = 0;
  DecoderHolder h;
  h.gif = DGifOpen(&stream, ReadFn, &err);
  if (!h.gif) Raise("cannot read the header", err);
  GifFileType* gif = h.gif;

  int transparent = -1;  // from the graphic control extension before the image
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) Raise("cannot read a record", gif->Error);
    if (type == TERMINATE_RECORD_TYPE) throw Exception("GIF error: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) Raise("cannot read an extension", gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) Raise("cannot read an extension", gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) Raise("cannot read the image descriptor", gif->Error);
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) throw Exception("GIF error: no colour map");
    if (d.Width <= 0 || d.Height <= 0) throw Exception("GIF error: empty image");

    // The canvas is the logical screen; a screen too small for the frame
    // gives way to the frame, which then sits at the origin.
    int32_t cw = gif->SWidth, ch = gif->SHeight, left = d.Left, top = d.Top;
    if (cw <= 0 || ch <= 0 || cw < d.Width || ch < d.Height) {
      cw = d.Width;
      ch = d.Height;
      left = 0;
      top = 0;
    }
    limits.Admit(cw, ch, sourceBytes, kPixelsPerByte);

    // Colours as opaque pixels; the transparent index and indices beyond the
    // map stay transparent black.
    uint32_t colours[256] = {};
    const int count = std::min(map->ColorCount, 256);
    for (int i = 0; i < count; ++i) {
      const GifColorType& c = map->Colors[i];
      colours[i] = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
    }
    if (transparent >= 0 && transparent < 256) colours[transparent] = 0;

    const int32_t factor = reduction ? std::max<int32_t>(1, reduction(cw, ch)) : 1;
    const int64_t x0 = std::max<int64_t>(0, -int64_t(left));
    const int64_t x1 = std::min<int64_t>(d.Width, int64_t(cw) - left);
    if (factor == 1) {
      Bitmap32 out(cw, ch);
      out.SetDrawMode(DrawMode::Blend);
      std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
      // Row order: straight, or the four interlace passes.
      const int passes = d.Interlace ? 4 : 1;
      int rowsRead = 0;
      bool stop = false;
      for (int p = 0; p < passes && !stop; ++p) {
        const int start = d.Interlace ? kInterlaceStart[p] : 0, step = d.Interlace ? kInterlaceStep[p] : 1;
        for (int r = start; r < d.Height; r += step) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
            // A cut-off file keeps the rows it has; one without any raises.
            if (rowsRead == 0) Raise("cannot read the image data", gif->Error);
            stop = true;
            break;
          }
          ++rowsRead;
          const int64_t y = int64_t(top) + r;
          if (y < 0 || y >= ch) continue;
          uint32_t* row = out.Row(static_cast<int32_t>(y));
          for (int64_t x = x0; x < x1; ++x) row[left + x] = colours[line[static_cast<size_t>(x)]];
        }
      }
      return out;
    }

    // Reduced as the canvas rows go by, top to bottom. The frame's rows come
    // straight from the file, or, interlaced, from the indices held for them;
    // rows the file does not reach stay transparent.
    RowReducer reducer(cw, ch, factor);
    std::vector<uint32_t> canvasRow(static_cast<size_t>(cw), 0);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    std::vector<GifPixelType> held;
    std::vector<uint8_t> rowHeld;
    int rowsRead = 0;
    if (d.Interlace) {
      held.assign(static_cast<size_t>(d.Width) * static_cast<size_t>(d.Height), 0);
      rowHeld.assign(static_cast<size_t>(d.Height), 0);
      bool stop = false;
      for (int p = 0; p < 4 && !stop; ++p) {
        for (int r = kInterlaceStart[p]; r < d.Height; r += kInterlaceStep[p]) {
          if (DGifGetLine(gif, held.data() + static_cast<size_t>(r) * static_cast<size_t>(d.Width), d.Width) ==
              GIF_ERROR) {
            if (rowsRead == 0) Raise("cannot read the image data", gif->Error);
            stop = true;
            break;
          }
          ++rowsRead;
          rowHeld[static_cast<size_t>(r)] = 1;
        }
      }
    }
    bool fileEnded = false;
    for (int32_t y = 0; y < ch; ++y) {
      std::fill(canvasRow.begin(), canvasRow.end(), 0u);
      const int64_t r = int64_t(y) - top;
      if (r >= 0 && r < d.Height && !fileEnded) {
        const GifPixelType* indices = nullptr;
        if (d.Interlace) {
          if (rowHeld[static_cast<size_t>(r)] != 0) indices = held.data() + static_cast<size_t>(r) * d.Width;
        } else if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
          if (rowsRead == 0) Raise("cannot read the image data", gif->Error);
          fileEnded = true;
        } else {
          ++rowsRead;
          indices = line.data();
        }
        if (indices != nullptr)
          for (int64_t x = x0; x < x1; ++x) canvasRow[static_cast<size_t>(left + x)] = colours[indices[x]];
      }
      reducer.AddRow(canvasRow.data());
    }
    Bitmap32 out = reducer.Take();
    out.SetDrawMode(DrawMode::Blend);
    return out;
  }
}

}  // namespace zan
