#include "front/choice.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "front/decode.h"
#include "front/settings.h"
#include "meta/hooks.h"

namespace zan {

bool EnlargesPreviews(const TzanMetaFileClass& fileClass) {
  const auto& list = Hooks().noEnlargeClasses;
  return std::find(list.begin(), list.end(), &fileClass) == list.end();
}

bool EnlargesPreview(const TzanMetaObject& owner) {
  const auto* segment = dynamic_cast<const TzanMetaFileSegment*>(&owner);
  if (segment == nullptr) return true;
  const auto& list = Hooks().noEnlargeSegmentClasses;
  return std::find(list.begin(), list.end(), &segment->GetClass()) == list.end();
}

double ThumbnailMetric(int32_t boxWidth, int32_t boxHeight, TSize size) {
  if (size.cx == 0 || size.cy == 0) size = {boxWidth, boxHeight};
  // Products in 64 bits: a hostile header's sizes must not overflow.
  const double box = double(int64_t(boxWidth) * int64_t(boxHeight));
  const double area = double(int64_t(size.cx) * int64_t(size.cy));
  if (area == 0) return box == 0 ? 0.0 : HUGE_VAL;
  return std::fabs(1.0 - box / area);
}

int32_t FindBestThumbnail(const std::vector<TzanThumbnailRef>& previews, int32_t boxWidth, int32_t boxHeight,
                          const std::vector<bool>& excluded) {
  int32_t best = -2;
  double bestMetric = 0;
  const auto count = static_cast<int32_t>(previews.size());
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) < excluded.size() && excluded[static_cast<size_t>(i)]) continue;
    // A preview whose size could not be read is never a candidate.
    if (!previews[static_cast<size_t>(i)].sized) continue;
    const double metric = ThumbnailMetric(boxWidth, boxHeight, previews[static_cast<size_t>(i)].size);
    // Strictly smaller: ties go to the preview met first in the tree.
    if (best < 0 || metric < bestMetric) {
      best = i;
      bestMetric = metric;
    }
  }
  return best;
}

int32_t FindBestThumbnail(TzanMetaObject& node, int32_t boxWidth, int32_t boxHeight,
                          const std::vector<int32_t>& excluded) {
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(node);
  std::vector<bool> mask(previews.size(), false);
  for (const int32_t i : excluded)
    if (i >= 0 && static_cast<size_t>(i) < mask.size()) mask[static_cast<size_t>(i)] = true;
  return FindBestThumbnail(previews, boxWidth, boxHeight, mask);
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
  // The previews are numbered and sized once, and put in the order the
  // choice would try them: best area match first, ties to the preview met
  // first in the tree. Falling back to the next is then a step along the
  // list, whatever the number of previews.
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(file);
  std::vector<std::pair<double, int32_t>> order;
  order.reserve(previews.size());
  for (size_t i = 0; i < previews.size(); ++i) {
    // A preview whose size could not be read is never a candidate.
    if (previews[i].sized)
      order.emplace_back(ThumbnailMetric(boxWidth, boxHeight, previews[i].size), static_cast<int32_t>(i));
  }
  std::sort(order.begin(), order.end());
  TzanBudget* budget = file.Budget();
  // Cameras record the orientation once, for the main image, and store
  // their thumbnails turned the same way: a preview whose node records no
  // orientation of its own takes the main image's.
  int32_t mainOrientation = -1;  // not looked up yet
  // A drawing its work allowance cut short is the answer only when no other
  // preview gives one.
  CutShortThumbnail cutShort;
  for (const auto& [metric, i] : order) {
    const TzanMetaObject& owner = *previews[static_cast<size_t>(i)].owner;
    ZanHBITMAP bitmap = nullptr;
    try {
      TzanMemoryStream& bytes = *owner.FThumbnailStream;
      // The preview's bytes stay where they are: a read-only view is all
      // the decoders need, so nothing is copied.
      TReadOnlyMemoryStream stream(bytes.Memory(), static_cast<size_t>(bytes.Size()));
      // Bytes of no known kind give nothing without reaching a decoder;
      // only real decodes count against the request's attempts.
      const GraphicKind kind = GetGraphicClass(stream);
      if (kind == GraphicKind::None) continue;
      if (budget != nullptr && !budget->TakeDecodeAttempt()) return cutShort.Take();
      int32_t orientation = owner.FThumbnailRotateMirror;
      if (orientation == 0) {
        if (mainOrientation < 0) mainOrientation = MainImageOrientation(file);
        orientation = mainOrientation;
      }
      bool cut = false;
      bitmap = StreamToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge && EnlargesPreview(owner), budget,
                                 &cut);
      if (cut) {
        cutShort.Offer(bitmap);
        bitmap = nullptr;
      }
    } catch (...) {
      bitmap = nullptr;
    }
    if (bitmap != nullptr) return bitmap;
  }
  return cutShort.Take();
}

// ---- no enlarged previews (setting AvoidEnlargingPreviews) ----------------------

namespace {

// The previews that need no enlarging to fill the box (at least as wide or
// as tall as it, once turned upright), smallest first; those whose size is
// unknown come last. Previews whose size cannot be read are left out.
std::vector<const TzanMetaObject*> CoveringPreviews(const std::vector<TzanThumbnailRef>& previews, int32_t boxWidth,
                                                    int32_t boxHeight) {
  struct Candidate {
    const TzanMetaObject* owner;
    double area;
  };
  std::vector<Candidate> found;
  for (const TzanThumbnailRef& ref : previews) {
    if (!ref.sized) continue;
    TSize size = ref.size;
    const int32_t orientation = ref.owner->FThumbnailRotateMirror;
    if (orientation >= 5 && orientation <= 8) std::swap(size.cx, size.cy);
    if (size.cx == 0 || size.cy == 0) {
      found.push_back({ref.owner, HUGE_VAL});
    } else if (size.cx >= boxWidth || size.cy >= boxHeight) {
      found.push_back({ref.owner, double(int64_t(size.cx) * int64_t(size.cy))});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.area < b.area; });
  std::vector<const TzanMetaObject*> order;
  for (const Candidate& c : found) order.push_back(c.owner);
  return order;
}

// One preview into a thumbnail; null when it does not decode, or when the
// request may try no more decodes. A drawing cut short goes to `cutShort`.
ZanHBITMAP PreviewToThumbnail(TzanMetaFile& file, const TzanMetaObject& owner, int32_t boxWidth, int32_t boxHeight,
                              bool enlarge, CutShortThumbnail& cutShort) {
  try {
    TzanMemoryStream& bytes = *owner.FThumbnailStream;
    TReadOnlyMemoryStream stream(bytes.Memory(), static_cast<size_t>(bytes.Size()));
    const GraphicKind kind = GetGraphicClass(stream);
    if (kind == GraphicKind::None) return nullptr;
    if (file.Budget() != nullptr && !file.Budget()->TakeDecodeAttempt()) return nullptr;
    int32_t orientation = owner.FThumbnailRotateMirror;
    if (orientation == 0) orientation = MainImageOrientation(file);
    bool cut = false;
    ZanHBITMAP bitmap =
        StreamToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge && EnlargesPreview(owner), file.Budget(), &cut);
    if (!cut) return bitmap;
    cutShort.Offer(bitmap);
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The pixels of the largest preview whose size is known (turned upright
// or not: the area is the same); 0 when there is none.
int64_t LargestPreviewArea(const std::vector<TzanThumbnailRef>& previews) {
  int64_t largest = 0;
  for (const TzanThumbnailRef& ref : previews)
    if (ref.sized) largest = std::max(largest, int64_t(ref.size.cx) * int64_t(ref.size.cy));
  return largest;
}

// The smallest preview that covers the box; else the picture itself,
// decoded as a plain image (a JPEG at the DCT scale that covers the box),
// unless it comes out smaller than the box and than the largest preview
// (a raw TIFF file's first directory is often a small thumbnail, while a
// sub-directory keeps a larger preview); else, as without the setting, the
// preview closest to the box in area, enlarged.
ZanHBITMAP SharpThumbnail(TStream& stream, TzanMetaFile& file, int32_t boxWidth, int32_t boxHeight, bool enlarge) {
  CutShortThumbnail cutShort;
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(file);
  for (const TzanMetaObject* owner : CoveringPreviews(previews, boxWidth, boxHeight)) {
    if (ZanHBITMAP bitmap = PreviewToThumbnail(file, *owner, boxWidth, boxHeight, enlarge, cutShort)) return bitmap;
  }
  stream.SetPosition(0);
  bool cut = false;
  ZanHBITMAP bitmap = StreamToThumbnail(stream, boxWidth, boxHeight, 0, false, file.Budget(), &cut);
  if (bitmap != nullptr && !cut) {
    ZanBitmapInfo info{};
    const bool small = zanGdiGetObject(bitmap, &info) != 0 && info.width < boxWidth && info.height < boxHeight &&
                       int64_t(info.width) * int64_t(info.height) < LargestPreviewArea(previews);
    if (!small) return bitmap;
    if (ZanHBITMAP preview = MetaFileToThumbnail(file, boxWidth, boxHeight, enlarge)) {
      zanGdiDeleteObject(bitmap);
      return preview;
    }
    return bitmap;
  }
  if (cut) cutShort.Offer(bitmap);
  if (ZanHBITMAP found = MetaFileToThumbnail(file, boxWidth, boxHeight, enlarge)) return found;
  return cutShort.Take();
}

}  // namespace

ZanHBITMAP RegisteredFileToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, TzanBudget* budget) {
  try {
    const TzanMetaFileClass* cls = FindMetaFileClass(stream);
    if (cls == nullptr) return nullptr;
    std::optional<TzanBudget> own;
    if (budget == nullptr) budget = &own.emplace(stream.Size());
    std::unique_ptr<TzanMetaFile> file = cls->Create();
    file->SetBudget(budget);
    file->SetDefThumbnailSize({boxWidth, boxHeight});
    try {
      file->LoadFromStream(stream);
    } catch (const EOutOfResources&) {
      // The parse stopped where the request's memory or work ran out: the
      // previews it found before are still tried.
    }
    if (RequestSettings().AvoidEnlargingPreviews) return SharpThumbnail(stream, *file, boxWidth, boxHeight, EnlargesPreviews(*cls));
    return MetaFileToThumbnail(*file, boxWidth, boxHeight, EnlargesPreviews(*cls));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zan
