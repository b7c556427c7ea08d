// The library's C interface (include/zanpictors.h). Each call runs the same
// pipeline as the plug-in's exports, with its own settings installed on the
// calling thread (ScopedRequestSettings), its own budget and its own
// streams; nothing is cached and the process-wide settings are never
// touched. The registries are filled once, on the first call (the plug-in's
// own set-up), and only read afterwards.
#define ZAN_BUILDING_LIBRARY 1
#include "zanpictors.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "front/choice.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "front/settings.h"
#include "meta/budget.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"
#include "platform/codecs.h"
#include "platform/gdi.h"
#include "platform/stream.h"

namespace zan {
namespace {

// Holds the message of this thread's last failed call. Run clears it at the start of every wrapped
// call, and zan_last_error hands out a pointer into it, which stays valid until the thread's next
// wrapped call changes the string.
thread_local std::string t_lastError;

// What a failed call hands back: its status, with the message for
// zan_last_error.
struct Failure {
  zan_status status;
  std::string message;
};

// Throwing instead of returning lets a check deep inside a helper unwind straight to Run, which
// turns the Failure into the returned status and the message.
[[noreturn]] void Fail(zan_status status, std::string message) { throw Failure{status, std::move(message)}; }

// The format units register once per process, on the first call of any
// thread; afterwards the registries are only read.
void EnsureLoaded() {
  static std::once_flag loaded;
  // call_once makes concurrent first calls wait until LoadModule has finished. If LoadModule
  // throws, the flag stays unset, so a later call runs it again.
  std::call_once(loaded, [] { LoadModule(); });
}

// Runs a call: the module's set-up, then the body; every exception becomes
// a status and a message.
template <class Body>
zan_status Run(Body&& body) {
  // Cleared first, so a call that succeeds leaves an empty message rather than one left over from
  // an earlier failure.
  t_lastError.clear();
  try {
    // The set-up runs inside the try, so a failure while loading the module is also reported as a
    // status instead of escaping through the C boundary.
    EnsureLoaded();
    body();
    return ZAN_OK;
  } catch (const Failure& f) {
    t_lastError = f.message;
    return f.status;
  } catch (const EFOpenError& e) {
    t_lastError = e.what();
    // Only NotFound and Access have statuses of their own; any other open failure is reported as
    // ZAN_E_IO.
    switch (e.GetReason()) {
      case EFOpenError::Reason::NotFound: return ZAN_E_NOT_FOUND;
      case EFOpenError::Reason::Access: return ZAN_E_ACCESS;
      default: return ZAN_E_IO;
    }
  } catch (const EReadError& e) {
    t_lastError = e.what();
    return ZAN_E_IO;
  } catch (const std::bad_alloc&) {
    t_lastError = "out of memory";
    return ZAN_E_MEMORY;
  } catch (const EOutOfResources& e) {
    t_lastError = e.what();
    return ZAN_E_MEMORY;
  } catch (const std::exception& e) {
    t_lastError = e.what();
    return ZAN_E_INTERNAL;
  } catch (...) {
    t_lastError = "unknown error";
    return ZAN_E_INTERNAL;
  }
}

// The C defaults are taken from a default-built PictorSettings, so they follow the module's own.
// Zeroing first leaves unset fields at 0, struct_size records the full size of this build's
// struct, and alpha defaults to 1 whatever PictorSettings holds.
void InitSettings(zan_settings& s) {
  const PictorSettings d;
  s = zan_settings{};
  s.struct_size = sizeof(zan_settings);
  s.sub_ifd_previews = d.SubIFDPreviews;
  s.maker_note_previews = d.MakerNotePreviews;
  s.avoid_enlarging_previews = d.AvoidEnlargingPreviews ? 1 : 0;
  s.mpf_previews = d.MPFPreviews;
  s.decode_threads = d.DecodeThreads;
  s.progressive_from_dc = d.ProgressiveFromDC;
  s.id3v22_pictures = d.ID3v22Pictures;
  s.alpha = 1;
  s.front_cover_first = d.FrontCoverFirst;
}

// The call's settings read as the settings file's values are read: a
// switch is on only at 1 (AvoidEnlargingPreviews at anything but 0), the
// thread count within 0..64 (negative counts as 1). Only the MaxCacheItem
// and MinCreateTime of the module's defaults remain, and no call uses them.
struct CallSettings {
  PictorSettings settings;
  bool alpha = true;
};

// Starts from the defaults and overlays only the caller's first struct_size bytes. Example:
// decode_threads -5 becomes 1, 100 becomes 64, and 8 stays 8; sub_ifd_previews 2 becomes 0, while
// avoid_enlarging_previews 2 counts as on.
CallSettings ReadCallSettings(const zan_settings* given) {
  zan_settings s;
  InitSettings(s);
  if (given != nullptr) {
    // A struct_size larger than this build's struct would make the memcpy overrun s, so it is
    // rejected along with sizes under four bytes.
    if (given->struct_size < sizeof(uint32_t) || given->struct_size > sizeof(zan_settings))
      Fail(ZAN_E_ARGUMENT, "settings: struct_size is not that of a zan_settings (call zan_settings_init)");
    // A caller built against an older, shorter struct keeps the defaults of
    // the fields it does not know.
    std::memcpy(&s, given, given->struct_size);
  }
  CallSettings out;
  out.settings.SubIFDPreviews = s.sub_ifd_previews == 1 ? 1 : 0;
  out.settings.MakerNotePreviews = s.maker_note_previews == 1 ? 1 : 0;
  out.settings.AvoidEnlargingPreviews = s.avoid_enlarging_previews != 0;
  out.settings.MPFPreviews = s.mpf_previews == 1 ? 1 : 0;
  out.settings.DecodeThreads = s.decode_threads < 0 ? 1 : s.decode_threads > 64 ? 64 : s.decode_threads;
  out.settings.ProgressiveFromDC = s.progressive_from_dc == 1 ? 1 : 0;
  out.settings.ID3v22Pictures = s.id3v22_pictures == 1 ? 1 : 0;
  out.settings.FrontCoverFirst = s.front_cover_first == 1 ? 1 : 0;
  out.alpha = s.alpha != 0;
  return out;
}

// The copy is malloc'd for the caller to release with zan_free. A zero size still allocates one
// byte, so a successful call never hands back a null pointer.
uint8_t* CopyOut(const void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (out == nullptr) throw std::bad_alloc();
  if (size != 0) std::memcpy(out, data, size);
  return out;
}

// Owns a bitmap handle for the length of a call.
struct BitmapHandle {
  // Stays null until StreamPreview returns a bitmap. The destructor then deletes it on every way
  // out of MakeThumbnail, including a Fail throw.
  ZanHBITMAP h = nullptr;
  ~BitmapHandle() {
    if (h != nullptr) zanGdiDeleteObject(h);
  }
};

// The multiply is widened to 64 bits first. For example, 65536 x 65536 = 4294967296 is compared
// with kMaxPixels instead of wrapping in int32 arithmetic.
void CheckBox(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) Fail(ZAN_E_ARGUMENT, "the box must be at least 1x1");
  if (uint64_t(width) * uint64_t(height) > kMaxPixels) Fail(ZAN_E_ARGUMENT, "the box is too large");
}

// The module's answer for the stream, as the caller asked for it.
void MakeThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, const zan_settings* given,
                   zan_format format, zan_thumbnail& out) {
  // The format is checked before any decoding, so a bad format costs no reading.
  if (format != ZAN_FORMAT_RGBA && format != ZAN_FORMAT_PNG) Fail(ZAN_E_ARGUMENT, "unknown output format");
  const CallSettings call = ReadCallSettings(given);
  BitmapHandle bitmap;
  bool alpha = false;
  {
    // The call's settings are installed on this thread only for the decode itself; the scope ends
    // at the closing brace, before the bitmap is converted.
    const ScopedRequestSettings scope(call.settings, call.alpha);
    bitmap.h = StreamPreview(stream, boxWidth, boxHeight);
    if (bitmap.h == nullptr) Fail(ZAN_E_NO_THUMBNAIL, "no thumbnail: not a file this library reads, or damaged");
  }
  ZanBitmapInfo info{};
  if (zanGdiGetObject(bitmap.h, &info) == 0) Fail(ZAN_E_INTERNAL, "invalid bitmap");
  // Only a DIB-section bitmap is taken to carry alpha; the PNG and RGBA outputs of any other kind
  // are opaque.
  alpha = info.kind == ZAN_BITMAP_DIB_SECTION;
  const Bitmap32 pixels = BitmapHandleToBitmap32(bitmap.h);
  // Computed in size_t, so the RGBA size count * 4 below is also computed in size_t.
  const size_t count = size_t(pixels.Width()) * size_t(pixels.Height());
  zan_thumbnail result{};
  result.width = pixels.Width();
  result.height = pixels.Height();
  result.format = format;
  if (format == ZAN_FORMAT_PNG) {
    // The PNG `zanpictors thumb` writes for the same bitmap (level 1).
    TMemoryStream png;
    // Passes the alpha decision and compression level 1, as the existing comment above says.
    PngWriteArgb(png, pixels.Bits(), pixels.Width(), pixels.Height(), alpha, 1);
    result.size = static_cast<size_t>(png.Size());
    result.data = CopyOut(png.Memory(), result.size);
  } else {
    // Words 0xAARRGGBB to bytes R G B A; a bitmap without alpha is opaque.
    result.size = count * 4;
    result.data = static_cast<uint8_t*>(std::malloc(result.size));
    if (result.data == nullptr) throw std::bad_alloc();
    const uint32_t* src = pixels.Bits();
    for (size_t i = 0; i < count; ++i) {
      const uint32_t p = src[i];
      uint8_t* d = result.data + i * 4;
      // Example: p = 0x80112233 gives R 0x11, G 0x22, B 0x33, and A 0x80 with alpha or 0xFF
      // without.
      d[0] = static_cast<uint8_t>(p >> 16);
      d[1] = static_cast<uint8_t>(p >> 8);
      d[2] = static_cast<uint8_t>(p);
      d[3] = alpha ? static_cast<uint8_t>(p >> 24) : 0xFF;
    }
  }
  // The caller's result is written only after everything has succeeded, so a failed call leaves
  // the zeroed result the entry point set.
  out = result;
}

// A file opened as the plug-in opens it.
struct OpenedFile {
  // Members are initialised in declaration order, so file exists before the buffered stream is
  // built over it, and outlives it on destruction.
  explicit OpenedFile(const char* path) : file(std::string(path)), stream(&file, false) {}
  TFileStream file;
  TzanBufferedStream stream;
};

void CheckPath(const char* path) {
  // Rejects both a null path and an empty one before any file is opened.
  if (path == nullptr || *path == 0) Fail(ZAN_E_ARGUMENT, "no path given");
}

// Null data is allowed only with size 0, which is an empty input. The upper bound keeps the size
// representable as a signed 64-bit value.
void CheckMemory(const void* data, size_t size) {
  if (data == nullptr && size != 0) Fail(ZAN_E_ARGUMENT, "no data given");
  if (size > size_t(INT64_MAX)) Fail(ZAN_E_ARGUMENT, "too many bytes");
}

// A file parsed by the registered classes as `zanpictors list` parses it:
// a parse stopped by the budget keeps what it found; a failed one leaves no
// tree.
struct ParsedFile {
  // Stays null when no registered class recognises the stream. MakeList then reports an empty
  // class name and no previews.
  const TzanMetaFileClass* cls = nullptr;
  std::unique_ptr<TzanBudget> budget;  // made before the tree, freed after it
  std::unique_ptr<TzanMetaFile> meta;
  std::vector<TzanThumbnailRef> previews;
};

// sniffSizes is handed to ListThumbnails: the listing calls pass true and Extract passes false.
// The budget is sized from the stream's length.
void Parse(TStream& stream, const zan_settings* given, bool sniffSizes, ParsedFile& out) {
  const CallSettings call = ReadCallSettings(given);
  const ScopedRequestSettings scope(call.settings, call.alpha);
  out.cls = FindMetaFileClass(stream);
  // Unrecognised input is not an error here. The parse stays empty, so listing returns an empty
  // list and extraction fails with ZAN_E_NO_PREVIEW.
  if (out.cls == nullptr) return;
  out.budget = std::make_unique<TzanBudget>(stream.Size());
  out.meta = out.cls->Create();
  out.meta->SetBudget(out.budget.get());
  // The 256x256 default matches the box MakeList gives FindBestThumbnail when marking the chosen
  // preview.
  out.meta->SetDefThumbnailSize({256, 256});
  try {
    out.meta->LoadFromStream(stream);
  } catch (const EOutOfResources&) {
  } catch (const Exception&) {
    out.meta.reset();
  }
  if (out.meta) out.previews = ListThumbnails(*out.meta, sniffSizes);
}

// One allocation holding the list, its items and their strings, so that
// zan_preview_list_free is a single free.
zan_preview_list* MakeList(const ParsedFile& parsed) {
  // The strings are kept aside because their final addresses are known only once the single block
  // has been allocated.
  struct Row {
    std::string owner, kind;
    zan_preview item;
  };
  std::vector<Row> rows;
  // With no previews, best is -1, which no index k equals.
  const int32_t best = parsed.previews.empty() ? -1 : FindBestThumbnail(parsed.previews, 256, 256, {});
  for (size_t k = 0; k < parsed.previews.size(); ++k) {
    const TzanThumbnailRef& ref = parsed.previews[k];
    TzanMemoryStream& bytes = *ref.owner->FThumbnailStream;
    // A read-only view over the preview's stored bytes, used only to name its graphic type.
    TReadOnlyMemoryStream s(bytes.Memory(), static_cast<size_t>(bytes.Size()));
    Row row{ref.owner->FullName(), GetGraphicFileType(s), {}};
    row.item.index = static_cast<int32_t>(k);
    row.item.width = ref.size.cx;
    row.item.height = ref.size.cy;
    row.item.bytes = static_cast<uint64_t>(bytes.Size());
    row.item.orientation = ref.owner->FThumbnailRotateMirror;
    row.item.chosen = static_cast<int32_t>(k) == best ? 1 : 0;
    rows.push_back(std::move(row));
  }
  const std::string cls = parsed.cls != nullptr ? parsed.cls->ClassName() : "";
  // Layout: the list header, then the items array, then every string NUL-terminated and back to
  // back. Example: class "X" and one row with owner "A" and kind "jpeg" adds 2 + 2 + 5 bytes after
  // the header and the one item.
  size_t total = sizeof(zan_preview_list) + rows.size() * sizeof(zan_preview) + cls.size() + 1;
  for (const Row& r : rows) total += r.owner.size() + 1 + r.kind.size() + 1;
  // calloc zeroes the block, so any zan_preview field not set here reads as 0.
  auto* block = static_cast<uint8_t*>(std::calloc(1, total));
  if (block == nullptr) throw std::bad_alloc();
  auto* list = reinterpret_cast<zan_preview_list*>(block);
  auto* items = reinterpret_cast<zan_preview*>(block + sizeof(zan_preview_list));
  char* text = reinterpret_cast<char*>(items + rows.size());
  // Copies a string with its terminator into the block, advances the cursor, and returns the
  // copy's address inside the block.
  const auto put = [&text](const std::string& s) {
    std::memcpy(text, s.c_str(), s.size() + 1);
    const char* at = text;
    text += s.size() + 1;
    return at;
  };
  list->file_class = put(cls);
  list->count = rows.size();
  list->items = rows.empty() ? nullptr : items;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The row's item is copied whole first; the owner and kind pointers are then set to the copies
    // inside the block.
    items[i] = rows[i].item;
    items[i].owner = put(rows[i].owner);
    items[i].kind = put(rows[i].kind);
  }
  return list;
}

void Extract(TStream& stream, int32_t index, const zan_settings* given, uint8_t** data, size_t* size) {
  if (data == nullptr || size == nullptr) Fail(ZAN_E_ARGUMENT, "no place for the result");
  ParsedFile parsed;
  Parse(stream, given, false, parsed);
  // The index is checked after parsing so the message can give the count. Example: index 3 on a
  // file with 2 previews gives "no preview 3 (the file has 2)".
  if (index < 0 || static_cast<size_t>(index) >= parsed.previews.size())
    Fail(ZAN_E_NO_PREVIEW, "no preview " + std::to_string(index) + " (the file has " +
                               std::to_string(parsed.previews.size()) + ")");
  // The returned bytes are the preview's stored stream as it is, not a decoded bitmap.
  TzanMemoryStream& bytes = *parsed.previews[static_cast<size_t>(index)].owner->FThumbnailStream;
  *size = static_cast<size_t>(bytes.Size());
  *data = CopyOut(bytes.Memory(), *size);
}

}  // namespace
}  // namespace zan

using namespace zan;

extern "C" {

ZAN_API const char* zan_last_error(void) { return t_lastError.c_str(); }

// ZAN_STATUS_MAX_ is listed so the switch names every enumerator; it and any out-of-range value
// fall through to "unknown status".
ZAN_API const char* zan_status_string(zan_status status) {
  switch (status) {
    case ZAN_OK: return "ok";
    case ZAN_E_ARGUMENT: return "invalid argument";
    case ZAN_E_NOT_FOUND: return "not found";
    case ZAN_E_ACCESS: return "permission denied";
    case ZAN_E_IO: return "cannot read";
    case ZAN_E_NO_THUMBNAIL: return "no thumbnail";
    case ZAN_E_NO_PREVIEW: return "no such preview";
    case ZAN_E_MEMORY: return "out of memory";
    case ZAN_E_INTERNAL: return "internal error";
    case ZAN_STATUS_MAX_: break;
  }
  return "unknown status";
}

ZAN_API const char* zan_version(void) { return ZAN_VERSION; }

ZAN_API void zan_settings_init(zan_settings* settings) {
  // A null pointer is ignored. The call does not go through Run, so the last error is left
  // unchanged.
  if (settings != nullptr) InitSettings(*settings);
}

// The value is parsed before the key is looked up, so a non-integer value is reported even for an
// unknown key. Values are stored as given; they are limited only when ReadCallSettings reads them.
ZAN_API zan_status zan_settings_set(zan_settings* settings, const char* key, const char* value) {
  return Run([&] {
    if (settings == nullptr || key == nullptr || value == nullptr) Fail(ZAN_E_ARGUMENT, "null argument");
    const std::optional<int32_t> v = TzanIniFile::ParseInteger(value);
    if (!v) Fail(ZAN_E_ARGUMENT, std::string(key) + ": '" + value + "' is not an integer");
    // The settings file's keys, without regard to ASCII letter case.
    const auto is = [key](const char* name) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      size_t i = 0;
      for (; key[i] != 0 && name[i] != 0; ++i)
        if (lower(key[i]) != lower(name[i])) return false;
      // Both strings must end together, so "alpha" matches "Alpha" but "AlphaX" and "Alph" do not.
      return key[i] == 0 && name[i] == 0;
    };
    if (is("SubIFDPreviews")) settings->sub_ifd_previews = *v;
    else if (is("MakerNotePreviews")) settings->maker_note_previews = *v;
    else if (is("AvoidEnlargingPreviews")) settings->avoid_enlarging_previews = *v;
    else if (is("MPFPreviews")) settings->mpf_previews = *v;
    else if (is("DecodeThreads")) settings->decode_threads = *v;
    else if (is("ProgressiveFromDC")) settings->progressive_from_dc = *v;
    else if (is("ID3v22Pictures")) settings->id3v22_pictures = *v;
    else if (is("Alpha")) settings->alpha = *v;
    else if (is("FrontCoverFirst")) settings->front_cover_first = *v;
    else if (is("MaxCacheItem") || is("MinCreateTime")) return;
    else Fail(ZAN_E_ARGUMENT, std::string("unknown setting '") + key + "'");
  });
}

ZAN_API zan_status zan_thumbnail_file(const char* path, int32_t box_width, int32_t box_height,
                                      const zan_settings* settings, zan_format format, zan_thumbnail* out) {
  // The result is cleared before Run, so *out is defined on every failure, even one caught before
  // the body runs.
  if (out != nullptr) *out = zan_thumbnail{};
  return Run([&] {
    if (out == nullptr) Fail(ZAN_E_ARGUMENT, "no place for the result");
    CheckPath(path);
    CheckBox(box_width, box_height);
    // The file is opened only after the path and box have passed their checks.
    OpenedFile file(path);
    MakeThumbnail(file.stream, box_width, box_height, settings, format, *out);
  });
}

ZAN_API zan_status zan_thumbnail_memory(const void* data, size_t size, int32_t box_width, int32_t box_height,
                                        const zan_settings* settings, zan_format format, zan_thumbnail* out) {
  if (out != nullptr) *out = zan_thumbnail{};
  return Run([&] {
    if (out == nullptr) Fail(ZAN_E_ARGUMENT, "no place for the result");
    CheckMemory(data, size);
    CheckBox(box_width, box_height);
    // The stream reads the caller's memory where it lies, so data must stay valid for the whole
    // call.
    TReadOnlyMemoryStream stream(data, size);
    MakeThumbnail(stream, box_width, box_height, settings, format, *out);
  });
}

ZAN_API zan_status zan_previews_file(const char* path, const zan_settings* settings, zan_preview_list** out) {
  // A failed call leaves *out null; on success it owns one block for zan_preview_list_free.
  if (out != nullptr) *out = nullptr;
  return Run([&] {
    if (out == nullptr) Fail(ZAN_E_ARGUMENT, "no place for the result");
    CheckPath(path);
    OpenedFile file(path);
    ParsedFile parsed;
    Parse(file.stream, settings, true, parsed);
    *out = MakeList(parsed);
  });
}

ZAN_API zan_status zan_previews_memory(const void* data, size_t size, const zan_settings* settings,
                                       zan_preview_list** out) {
  if (out != nullptr) *out = nullptr;
  return Run([&] {
    if (out == nullptr) Fail(ZAN_E_ARGUMENT, "no place for the result");
    CheckMemory(data, size);
    TReadOnlyMemoryStream stream(data, size);
    ParsedFile parsed;
    Parse(stream, settings, true, parsed);
    *out = MakeList(parsed);
  });
}

// One free releases the header, the items and every string, since MakeList puts them all in one
// calloc'd block.
ZAN_API void zan_preview_list_free(zan_preview_list* list) { std::free(list); }

ZAN_API zan_status zan_extract_file(const char* path, int32_t index, const zan_settings* settings, uint8_t** data,
                                    size_t* size) {
  // The outputs are cleared before Run. The null checks on data and size happen in Extract, after
  // the file has been opened.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return Run([&] {
    CheckPath(path);
    OpenedFile file(path);
    Extract(file.stream, index, settings, data, size);
  });
}

ZAN_API zan_status zan_extract_memory(const void* file, size_t file_size, int32_t index,
                                      const zan_settings* settings, uint8_t** data, size_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return Run([&] {
    // An empty input with null file is accepted; it then fails as having no preview.
    CheckMemory(file, file_size);
    TReadOnlyMemoryStream stream(file, file_size);
    Extract(stream, index, settings, data, size);
  });
}

// Releases the malloc'd buffers that the thumbnail and extract calls hand back.
ZAN_API void zan_free(void* memory) { std::free(memory); }

}  // extern "C"
