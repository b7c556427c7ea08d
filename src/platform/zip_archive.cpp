// ZipArchive over libzip: a libzip source whose callback reads our stream,
// so that the archive is read where it lies (a host file through the
// read-ahead stream, or memory) without a copy.
#include "platform/zip_archive.h"

#include <algorithm>
#include <vector>

#if defined(ZAN_HAVE_LIBZIP)
#include <zip.h>
#endif

namespace zan {

#if defined(ZAN_HAVE_LIBZIP)

namespace {

// The state behind the source callback: the stream and the source's own
// position in it.
struct StreamSource {
  TStream* stream = nullptr;
  int64_t size = 0;
  int64_t position = 0;
  zip_error_t error;
};

zip_int64_t SourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<StreamSource*>(userdata);
  try {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        src->position = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const int64_t want = static_cast<int64_t>(std::min<zip_uint64_t>(len, uint64_t(INT32_MAX)));
        const int64_t left = std::max<int64_t>(src->size - src->position, 0);
        const int64_t n = std::min(want, left);
        if (n == 0) return 0;
        src->stream->SetPosition(src->position);
        const int64_t got = src->stream->Read(data, n);
        src->position += got;
        return got;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
          zip_error_set(&src->error, ZIP_ER_INVAL, 0);
          return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(src->size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&src->error, data, len);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&src->error);
        delete src;
        return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t target = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(src->position), static_cast<zip_uint64_t>(src->size), data, len, &src->error);
        if (target < 0) return -1;
        src->position = target;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return src->position;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (...) {
    // A stream that fails is a read error of the archive.
    zip_error_set(&src->error, ZIP_ER_READ, 0);
    return -1;
  }
}

}  // namespace

struct ZipArchive::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }
};

bool ZipArchive::Available() { return true; }

ZipArchive::ZipArchive(TStream& stream) : impl_(std::make_unique<Impl>()) {
  auto* src = new StreamSource;
  src->stream = &stream;
  src->size = stream.Size();
  zip_error_init(&src->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&SourceCallback, src, &error);
  if (source == nullptr) {
    zip_error_fini(&src->error);
    delete src;
    zip_error_fini(&error);
    throw EZipError("Cannot read the archive");
  }
  // From here the source frees src (ZIP_SOURCE_FREE).
  impl_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (impl_->archive == nullptr) {
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    throw EZipError("Not a readable archive: " + message);
  }
  zip_error_fini(&error);
}

ZipArchive::~ZipArchive() = default;

int64_t ZipArchive::EntryCount() const { return zip_get_num_entries(impl_->archive, 0); }

std::string ZipArchive::EntryName(int64_t index) const {
  const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
  return name != nullptr ? std::string(name) : std::string();
}

uint64_t ZipArchive::EntrySize(int64_t index) const {
  zip_stat_t st;
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0)
    throw EZipError("Damaged archive entry");
  return st.size;
}

void ZipArchive::Extract(int64_t index, TStream& target) const {
  const uint64_t stated = EntrySize(index);
  zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) throw EZipError("Cannot open the archive entry");
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) throw EZipError("Damaged archive entry");
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Inflating past the size the directory states means the entry lies
    // about itself: stop before keeping more.
    if (total > stated) throw EZipError("Archive entry larger than stated");
    target.WriteBuffer(buffer.data(), n);
  }
}

#else  // no archive library in this build

struct ZipArchive::Impl {};

bool ZipArchive::Available() { return false; }
ZipArchive::ZipArchive(TStream&) { throw EZipError("No archive reader in this build"); }
ZipArchive::~ZipArchive() = default;
int64_t ZipArchive::EntryCount() const { return 0; }
std::string ZipArchive::EntryName(int64_t) const { return {}; }
uint64_t ZipArchive::EntrySize(int64_t) const { return 0; }
void ZipArchive::Extract(int64_t, TStream&) const { throw EZipError("No archive reader in this build"); }

#endif

}  // namespace zan
