#include "front/choice.h"

#include <algorithm>
#include <cmath>

#include "front/decode.h"
#include "front/hooks.h"
#include "front/settings.h"

namespace zan {

bool EnlargesPreviews(const TzanMetaFileClass& fileClass) {
  const auto& list = Hooks().noEnlargeClasses;
  return std::find(list.begin(), list.end(), &fileClass) == list.end();
}

double ThumbnailMetric(int32_t boxWidth, int32_t boxHeight, TSize size) {
  if (size.cx == 0 || size.cy == 0) size = {boxWidth, boxHeight};
  // Products in 64 bits: a hostile header's sizes must not overflow.
  const double box = double(int64_t(boxWidth) * int64_t(boxHeight));
  const double area = double(int64_t(size.cx) * int64_t(size.cy));
  if (area == 0) return box == 0 ? 0.0 : HUGE_VAL;
  return std::fabs(1.0 - box / area);
}

int32_t FindBestThumbnail(TzanMetaObject& node, int32_t boxWidth, int32_t boxHeight,
                          const std::vector<int32_t>& excluded) {
  int32_t best = -2;
  double bestMetric = 0;
  const int32_t count = node.GetThumbnailCount();
  for (int32_t i = 0; i < count; ++i) {
    if (std::find(excluded.begin(), excluded.end(), i) != excluded.end()) continue;
    TSize size;
    try {
      size = node.GetThumbnailSize(i);
    } catch (...) {
      continue;
    }
    const double metric = ThumbnailMetric(boxWidth, boxHeight, size);
    if (best < 0 || metric < bestMetric) {
      best = i;
      bestMetric = metric;
    }
  }
  return best;
}

namespace {

// The orientation of the file's main image; 0 when it has none or it
// cannot be read.
int32_t MainImageOrientation(TzanMetaFile& file) {
  if (Hooks().mainImageOrientation == nullptr) return 0;
  try {
    return Hooks().mainImageOrientation(file);
  } catch (...) {
    return 0;
  }
}

}  // namespace

ZanHBITMAP MetaFileToThumbnail(TzanMetaFile& file, int32_t boxWidth, int32_t boxHeight, bool enlarge) {
  std::vector<int32_t> excluded;
  // Cameras record the orientation once, for the main image, and store
  // their thumbnails turned the same way: a preview whose node records no
  // orientation of its own takes the main image's.
  int32_t mainOrientation = -1;  // not looked up yet
  for (;;) {
    const int32_t i = FindBestThumbnail(file, boxWidth, boxHeight, excluded);
    if (i < 0) return nullptr;
    ZanHBITMAP bitmap = nullptr;
    try {
      const uint8_t* data = file.GetThumbnailData(i);
      const uint32_t size = file.GetThumbnailDataSize(i);
      if (data != nullptr && size != 0) {
        // The preview's bytes stay where they are: a read-only view is all
        // the decoders need, so nothing is copied.
        TReadOnlyMemoryStream stream(data, size);
        int32_t orientation = file.GetThumbnailRotateMirror(i);
        if (orientation == 0) {
          if (mainOrientation < 0) mainOrientation = MainImageOrientation(file);
          orientation = mainOrientation;
        }
        bitmap = StreamToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge);
      }
    } catch (...) {
      bitmap = nullptr;
    }
    if (bitmap != nullptr) return bitmap;
    excluded.push_back(i);
  }
}

// ---- no enlarged previews (setting AvoidEnlargingPreviews) ----------------------

namespace {

// The previews that need no enlarging to fill the box (at least as wide or
// as tall as it, once turned upright), smallest first; those whose size is
// unknown come last. Previews whose size cannot be read are left out.
std::vector<int32_t> CoveringPreviews(TzanMetaObject& node, int32_t boxWidth, int32_t boxHeight) {
  struct Candidate {
    int32_t index;
    double area;
  };
  std::vector<Candidate> found;
  const int32_t count = node.GetThumbnailCount();
  for (int32_t i = 0; i < count; ++i) {
    TSize size;
    int32_t orientation = 0;
    try {
      size = node.GetThumbnailSize(i);
      orientation = node.GetThumbnailRotateMirror(i);
    } catch (...) {
      continue;
    }
    if (orientation >= 5 && orientation <= 8) std::swap(size.cx, size.cy);
    if (size.cx == 0 || size.cy == 0) {
      found.push_back({i, HUGE_VAL});
    } else if (size.cx >= boxWidth || size.cy >= boxHeight) {
      found.push_back({i, double(int64_t(size.cx) * int64_t(size.cy))});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.area < b.area; });
  std::vector<int32_t> order;
  for (const Candidate& c : found) order.push_back(c.index);
  return order;
}

// Preview i of the file into a thumbnail; null when it does not decode.
ZanHBITMAP PreviewToThumbnail(TzanMetaFile& file, int32_t i, int32_t boxWidth, int32_t boxHeight, bool enlarge) {
  try {
    const uint8_t* data = file.GetThumbnailData(i);
    const uint32_t size = file.GetThumbnailDataSize(i);
    if (data == nullptr || size == 0) return nullptr;
    TReadOnlyMemoryStream stream(data, size);
    int32_t orientation = file.GetThumbnailRotateMirror(i);
    if (orientation == 0) orientation = MainImageOrientation(file);
    return StreamToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge);
  } catch (...) {
    return nullptr;
  }
}

// The smallest preview that covers the box; else the picture itself,
// decoded as a plain image (a JPEG at the DCT scale that covers the box);
// else, as without the setting, the preview closest to the box in area,
// enlarged.
ZanHBITMAP SharpThumbnail(TStream& stream, TzanMetaFile& file, int32_t boxWidth, int32_t boxHeight, bool enlarge) {
  for (const int32_t i : CoveringPreviews(file, boxWidth, boxHeight)) {
    if (ZanHBITMAP bitmap = PreviewToThumbnail(file, i, boxWidth, boxHeight, enlarge)) return bitmap;
  }
  stream.SetPosition(0);
  if (ZanHBITMAP bitmap = StreamToThumbnail(stream, boxWidth, boxHeight, 0, false)) return bitmap;
  return MetaFileToThumbnail(file, boxWidth, boxHeight, enlarge);
}

}  // namespace

ZanHBITMAP RegisteredFileToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight) {
  try {
    const TzanMetaFileClass* cls = FindMetaFileClass(stream);
    if (cls == nullptr) return nullptr;
    std::unique_ptr<TzanMetaFile> file = cls->Create();
    file->SetDefThumbnailSize({boxWidth, boxHeight});
    file->LoadFromStream(stream);
    if (Settings().AvoidEnlargingPreviews) return SharpThumbnail(stream, *file, boxWidth, boxHeight, EnlargesPreviews(*cls));
    return MetaFileToThumbnail(*file, boxWidth, boxHeight, EnlargesPreviews(*cls));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zan
