/* zanPictors: thumbnails of pictures, camera raw files, documents, movies
 * and audio covers, for programs that embed the engine.
 *
 * Link with libzanpictors (pkg-config --cflags --libs zanpictors). Every
 * call is independent: the box, the settings and everything the request
 * reads or makes belong to that call, so calls on different threads run at
 * once. Nothing here touches the thumbnail cache or the settings file of
 * the plug-in module that lives in the same library.
 *
 * Memory handed to the caller (pixels, PNG files, preview bytes) is freed
 * with zan_free; preview lists with zan_preview_list_free.
 */
#ifndef ZANPICTORS_H
#define ZANPICTORS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZAN_API
#elif defined(ZAN_BUILDING_LIBRARY)
#define ZAN_API __attribute__((visibility("default")))
#else
#define ZAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What every call returns; zan_last_error() tells the cause in words. */
typedef enum zan_status {
  ZAN_OK = 0,
  ZAN_E_ARGUMENT = 1,     /* a null pointer, an empty box, an unknown setting */
  ZAN_E_NOT_FOUND = 2,    /* the file does not exist */
  ZAN_E_ACCESS = 3,       /* the file may not be read (permissions) */
  ZAN_E_IO = 4,           /* the file cannot be read (not a regular file, a read error) */
  ZAN_E_NO_THUMBNAIL = 5, /* the file gives no thumbnail (not a picture we read, or damaged) */
  ZAN_E_NO_PREVIEW = 6,   /* no embedded preview of that index */
  ZAN_E_MEMORY = 7,       /* memory ran out */
  ZAN_E_INTERNAL = 8,     /* anything else */
  ZAN_STATUS_MAX_ = 0x7FFFFFFF /* any int is a value of the type (not a status) */
} zan_status;

/* The calling thread's message for the last call that failed (never
 * null; empty after a call that succeeded). Valid until the thread's next
 * call into the library. */
ZAN_API const char* zan_last_error(void);
/* A short fixed name for a status ("ok", "not found", ...). */
ZAN_API const char* zan_status_string(zan_status status);
/* The library's version, "major.minor.patch". */
ZAN_API const char* zan_version(void);

/* The settings of one call: the keys of section [Main] of the plug-in's
 * settings file, with the same defaults. */
typedef struct zan_settings {
  uint32_t struct_size;             /* sizeof(zan_settings), set by zan_settings_init */
  int32_t sub_ifd_previews;         /* SubIFDPreviews: 0 */
  int32_t maker_note_previews;      /* MakerNotePreviews: 0 */
  int32_t avoid_enlarging_previews; /* AvoidEnlargingPreviews: 0 */
  int32_t mpf_previews;             /* MPFPreviews: 0 */
  int32_t decode_threads;           /* DecodeThreads: 1 (0 one per processor) */
  int32_t progressive_from_dc;      /* ProgressiveFromDC: 0 */
  int32_t id3v22_pictures;          /* ID3v22Pictures: 0 */
  /* Alpha: 1 (default) transparent where the picture is, as the module
   * draws for hosts of interface version 2 (`zanpictors thumb`'s default);
   * 0 on white, as for older hosts. */
  int32_t alpha;
  int32_t front_cover_first;        /* FrontCoverFirst: 0 */
} zan_settings;

/* Fills the defaults. */
ZAN_API void zan_settings_init(zan_settings* settings);
/* Sets one setting by its settings-file key (letter case ignored) and an
 * integer value read as the settings file reads it ("1", "0x10").
 * MaxCacheItem and MinCreateTime are accepted and ignored (they concern the
 * plug-in's cache and pacing). ZAN_E_ARGUMENT for another key or a value
 * that is no integer. */
ZAN_API zan_status zan_settings_set(zan_settings* settings, const char* key, const char* value);

typedef enum zan_format {
  ZAN_FORMAT_RGBA = 0, /* width x height x 4 bytes, R G B A, rows top-down, not premultiplied */
  ZAN_FORMAT_PNG = 1,  /* a PNG file: RGBA with alpha, RGB without */
  ZAN_FORMAT_MAX_ = 0x7FFFFFFF /* any int is a value of the type (not a format) */
} zan_format;

/* A thumbnail. data is freed with zan_free. */
typedef struct zan_thumbnail {
  int32_t width;
  int32_t height;
  zan_format format;
  uint8_t* data;
  size_t size; /* bytes at data */
} zan_thumbnail;

/* The thumbnail of a file (path in UTF-8) that fits a box of box_width x
 * box_height pixels, touching it in at least one direction (small embedded
 * previews are enlarged as the module enlarges them). settings may be null
 * for the defaults. On failure *out is left zeroed. */
ZAN_API zan_status zan_thumbnail_file(const char* path, int32_t box_width, int32_t box_height,
                                      const zan_settings* settings, zan_format format, zan_thumbnail* out);
/* The same for a file held in memory (size bytes at data, read in place). */
ZAN_API zan_status zan_thumbnail_memory(const void* data, size_t size, int32_t box_width, int32_t box_height,
                                        const zan_settings* settings, zan_format format, zan_thumbnail* out);

/* One embedded preview, as `zanpictors list` shows it. */
typedef struct zan_preview {
  int32_t index;       /* depth-first order, the number zan_extract_* takes */
  const char* owner;   /* the node that holds it, e.g. "TIFF/IFD1" */
  const char* kind;    /* the file type of its bytes, as list's type column: "jpg", "png", "bmp", "tif", "webp", ... */
  int32_t width;       /* pixels, as the file states them (0 when unknown) */
  int32_t height;
  uint64_t bytes;      /* its size in bytes */
  int32_t orientation; /* EXIF orientation code, 0 when none */
  int32_t chosen;      /* 1 on the preview tried first for a 256x256 box */
} zan_preview;

typedef struct zan_preview_list {
  const char* file_class; /* the class that claimed the file ("" when none) */
  size_t count;
  zan_preview* items;
} zan_preview_list;

/* The embedded previews of a file (an empty list for a file no class
 * claims). Free *out with zan_preview_list_free. */
ZAN_API zan_status zan_previews_file(const char* path, const zan_settings* settings, zan_preview_list** out);
ZAN_API zan_status zan_previews_memory(const void* data, size_t size, const zan_settings* settings,
                                       zan_preview_list** out);
ZAN_API void zan_preview_list_free(zan_preview_list* list);

/* The bytes of preview `index`, unchanged. Free *data with zan_free. */
ZAN_API zan_status zan_extract_file(const char* path, int32_t index, const zan_settings* settings, uint8_t** data,
                                    size_t* size);
ZAN_API zan_status zan_extract_memory(const void* file, size_t file_size, int32_t index,
                                      const zan_settings* settings, uint8_t** data, size_t* size);

/* Frees memory the library handed out; null is ignored. */
ZAN_API void zan_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* ZANPICTORS_H */
