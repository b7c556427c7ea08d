// The Python binding of the library's C interface (zanpictors.h): the
// module zanpictors._zanpictors, wrapped by the package zanpictors. The
// interpreter lock is released while the library works, so threads that
// make thumbnails run at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zanpictors.h"

namespace py = pybind11;

namespace {

// A failed call: its status and the library's message.
struct CallError {
  zan_status status;
  std::string message;
};

void Check(zan_status status) {
  if (status != ZAN_OK) throw CallError{status, zan_last_error()};
}

// Memory the library handed out, freed with its own free.
struct Freed {
  void operator()(void* p) const { zan_free(p); }
};

// A thumbnail's pixels: width x height x 4 bytes, R G B A, rows top-down;
// exposed through the buffer protocol as a (height, width, 4) array.
class Thumbnail {
 public:
  Thumbnail(const zan_thumbnail& t) : width_(t.width), height_(t.height), data_(t.data), size_(t.size) {}
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  py::bytes Bytes() const { return py::bytes(reinterpret_cast<const char*>(data_.get()), size_); }
  py::buffer_info Buffer() {
    return py::buffer_info(data_.get(), 1, py::format_descriptor<uint8_t>::format(), 3,
                           {py::ssize_t(height_), py::ssize_t(width_), py::ssize_t(4)},
                           {py::ssize_t(width_) * 4, py::ssize_t(4), py::ssize_t(1)}, true);
  }

 private:
  int32_t width_, height_;
  std::unique_ptr<uint8_t, Freed> data_;
  size_t size_;
};

// The settings of one call, from (key, value) pairs of settings-file keys.
zan_settings MakeSettings(const std::vector<std::pair<std::string, std::string>>& pairs) {
  zan_settings s;
  zan_settings_init(&s);
  for (const auto& [key, value] : pairs) Check(zan_settings_set(&s, key.c_str(), value.c_str()));
  return s;
}

// Bytes of a file in memory: any object with the buffer protocol (bytes,
// bytearray, memoryview, a numpy array), held while the lock is released.
struct Content {
  explicit Content(const py::buffer& b) : view(b.request()) {
    if (!PyBuffer_IsContiguous(view.view(), 'C')) throw CallError{ZAN_E_ARGUMENT, "the bytes must be contiguous"};
  }
  const void* Data() const { return view.ptr; }
  size_t Size() const { return static_cast<size_t>(view.size * view.itemsize); }
  py::buffer_info view;
};

py::object MakeThumbnail(const py::object& source, bool isPath, int32_t width, int32_t height, bool png,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  const zan_settings settings = MakeSettings(pairs);
  const zan_format format = png ? ZAN_FORMAT_PNG : ZAN_FORMAT_RGBA;
  zan_thumbnail t{};
  zan_status status;
  if (isPath) {
    const std::string path = source.cast<std::string>();
    py::gil_scoped_release unlocked;
    status = zan_thumbnail_file(path.c_str(), width, height, &settings, format, &t);
  } else {
    const Content content(source.cast<py::buffer>());
    py::gil_scoped_release unlocked;
    status = zan_thumbnail_memory(content.Data(), content.Size(), width, height, &settings, format, &t);
  }
  Check(status);
  Thumbnail thumb(t);
  if (png) return thumb.Bytes();
  return py::cast(std::move(thumb));
}

py::list Previews(const py::object& source, bool isPath, const std::vector<std::pair<std::string, std::string>>& pairs) {
  const zan_settings settings = MakeSettings(pairs);
  zan_preview_list* list = nullptr;
  zan_status status;
  if (isPath) {
    const std::string path = source.cast<std::string>();
    py::gil_scoped_release unlocked;
    status = zan_previews_file(path.c_str(), &settings, &list);
  } else {
    const Content content(source.cast<py::buffer>());
    py::gil_scoped_release unlocked;
    status = zan_previews_memory(content.Data(), content.Size(), &settings, &list);
  }
  Check(status);
  const std::unique_ptr<zan_preview_list, void (*)(zan_preview_list*)> owned(list, zan_preview_list_free);
  py::list out;
  for (size_t i = 0; i < list->count; ++i) {
    const zan_preview& p = list->items[i];
    py::dict d;
    d["index"] = p.index;
    d["owner"] = p.owner;
    d["kind"] = p.kind;
    d["width"] = p.width;
    d["height"] = p.height;
    d["bytes"] = p.bytes;
    d["orientation"] = p.orientation;
    d["chosen"] = p.chosen != 0;
    out.append(std::move(d));
  }
  return out;
}

py::bytes Extract(const py::object& source, bool isPath, int32_t index,
                  const std::vector<std::pair<std::string, std::string>>& pairs) {
  const zan_settings settings = MakeSettings(pairs);
  uint8_t* data = nullptr;
  size_t size = 0;
  zan_status status;
  if (isPath) {
    const std::string path = source.cast<std::string>();
    py::gil_scoped_release unlocked;
    status = zan_extract_file(path.c_str(), index, &settings, &data, &size);
  } else {
    const Content content(source.cast<py::buffer>());
    py::gil_scoped_release unlocked;
    status = zan_extract_memory(content.Data(), content.Size(), index, &settings, &data, &size);
  }
  Check(status);
  const std::unique_ptr<uint8_t, Freed> owned(data);
  return py::bytes(reinterpret_cast<const char*>(data), size);
}

}  // namespace

PYBIND11_MODULE(_zanpictors, m) {
  m.doc() = "The zanpictors library's C interface (see the package zanpictors).";
  m.attr("version") = zan_version();

  py::class_<Thumbnail>(m, "Thumbnail", py::buffer_protocol(),
                        "A thumbnail's RGBA pixels (rows top-down, not premultiplied), as a (height, width, 4) "
                        "buffer of bytes.")
      .def_property_readonly("width", &Thumbnail::Width)
      .def_property_readonly("height", &Thumbnail::Height)
      .def("tobytes", &Thumbnail::Bytes, "The pixels as bytes: R G B A, row after row.")
      .def_buffer(&Thumbnail::Buffer)
      .def("__repr__", [](const Thumbnail& t) {
        return "<zanpictors.Thumbnail " + std::to_string(t.Width()) + "x" + std::to_string(t.Height()) + " RGBA>";
      });

  m.def("thumbnail", &MakeThumbnail, py::arg("source"), py::arg("is_path"), py::arg("width"), py::arg("height"),
        py::arg("png"), py::arg("settings"));
  m.def("previews", &Previews, py::arg("source"), py::arg("is_path"), py::arg("settings"));
  m.def("extract", &Extract, py::arg("source"), py::arg("is_path"), py::arg("index"), py::arg("settings"));

  // The package's exceptions are made in Python (zanpictors/__init__.py)
  // and handed over here, so that each status raises its own.
  // Kept for the life of the process (never destroyed after the
  // interpreter has gone).
  static py::dict* errors = new py::dict();
  m.def("_set_errors", [](py::dict d) { *errors = std::move(d); });
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const CallError& e) {
      const char* name = "Error";
      switch (e.status) {
        case ZAN_E_ARGUMENT: name = "argument"; break;
        case ZAN_E_NOT_FOUND: name = "not_found"; break;
        case ZAN_E_ACCESS: name = "access"; break;
        case ZAN_E_IO: name = "io"; break;
        case ZAN_E_NO_THUMBNAIL: name = "no_thumbnail"; break;
        case ZAN_E_NO_PREVIEW: name = "no_preview"; break;
        case ZAN_E_MEMORY: name = "memory"; break;
        default: name = "internal"; break;
      }
      py::object type = errors->attr("get")(name, py::none());
      if (type.is_none()) type = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
      PyErr_SetString(type.ptr(), e.message.c_str());
    }
  });
}
