// Icon and cursor files: TzanIcon, its stream adapters, the choice of the
// image for a thumbnail box, and the unit's registration with the front end.
#include "icon/icon.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include "meta/budget.h"
#include "meta/hooks.h"
#include "meta/utils.h"
#include "platform/system.h"

namespace zan {

// ---- Live instances -------------------------------------------------------------

IconLiveCounters& IconLiveCount() {
  static IconLiveCounters counters;
  return counters;
}

std::vector<std::string> IconLeakMessages() {
  std::vector<std::string> lines;
  const IconLiveCounters& c = IconLiveCount();
  const std::pair<int32_t, const char*> counts[] = {
      {c.iconObjects, "TzanIconObject"}, {c.icons, "TzanIcon"}, {c.iconLibs, "TzanIconLib"}};
  for (const auto& [count, name] : counts)
    if (count != 0) lines.push_back("Memory outflow: " + std::to_string(count) + " " + name + " not destroyed");
  return lines;
}

// ---- TzanIcon ---------------------------------------------------------------------

TzanIcon::TzanIcon() { ++IconLiveCount().icons; }

TzanIcon::~TzanIcon() { --IconLiveCount().icons; }

void TzanIcon::Clear() {
  FList.clear();
  FIconIndex = -1;
}

const TzanIconObjectRef& TzanIcon::Icons(int32_t index) const {
  if (index < 0 || index >= IconCount()) throw Exception("Icon index out of range");
  return FList[size_t(index)];
}

void TzanIcon::SetIconIndex(int32_t index) {
  if (index < -1 || index >= IconCount()) throw Exception("Icon index out of range");
  FIconIndex = index;
}

void TzanIcon::AddIcon(TzanIconObjectRef image) { InsertIcon(IconCount(), std::move(image)); }

void TzanIcon::InsertIcon(int32_t index, TzanIconObjectRef image) {
  if (!image) throw Exception("Icon image missing");
  if (index < 0 || index > IconCount()) throw Exception("Icon index out of range");
  FList.insert(FList.begin() + index, std::move(image));
  if (FIconIndex < 0)
    FIconIndex = 0;
  else if (index <= FIconIndex)
    ++FIconIndex;  // the current image stays current
}

const TzanIconObject* TzanIcon::Current() const {
  return FIconIndex >= 0 && FIconIndex < IconCount() ? FList[size_t(FIconIndex)].get() : nullptr;
}

int32_t TzanIcon::Width() const { return Current() ? Current()->Width() : 0; }
int32_t TzanIcon::Height() const { return Current() ? Current()->Height() : 0; }
bool TzanIcon::Empty() const { return Current() == nullptr || Current()->Empty(); }
uint16_t TzanIcon::XHotSpot() const { return Current() ? Current()->XHotSpot() : 0; }
uint16_t TzanIcon::YHotSpot() const { return Current() ? Current()->YHotSpot() : 0; }

void TzanIcon::LoadFromStream(TStream& stream, const TzanDecodeLimits& limits) {
  Clear();
  const int64_t start = stream.Position();
  for (const TzanIconStreamAdapter* adapter : IconStreamAdapters()) {
    try {
      stream.SetPosition(start);
      if (!adapter->CanLoadFromStream(stream)) continue;
      stream.SetPosition(start);
      adapter->LoadFromStream(*this, stream, limits);
      if (IconCount() > 0) FIconIndex = 0;
      return;  // the first adapter that accepts decides, images or not
    } catch (const std::exception&) {
      // this adapter failed; the next one may read the stream
    }
  }
}

// ---- Adapters -----------------------------------------------------------------------

const std::vector<const TzanIconStreamAdapter*>& IconStreamAdapters() {
  // The system image-list layout is not read: no thumbnail reaches it.
  static const std::vector<const TzanIconStreamAdapter*> adapters{&TzanIconIcoCurStreamAdapter::Instance()};
  return adapters;
}

const TzanIconIcoCurStreamAdapter& TzanIconIcoCurStreamAdapter::Instance() {
  static const TzanIconIcoCurStreamAdapter adapter;
  return adapter;
}

std::string TzanIconIcoCurStreamAdapter::GetExtension(int32_t index) const {
  return index == 0 ? "ico" : index == 1 ? "cur" : "";
}

bool TzanIconIcoCurStreamAdapter::CanLoadFromStream(TStream& stream) const {
  uint8_t header[6];
  stream.ReadBuffer(header, sizeof header);
  const uint16_t type = GetU16LE(header + 2);
  return GetU16LE(header) == 0 && (type == 1 || type == 2);
}

void TzanIconIcoCurStreamAdapter::LoadFromStream(TzanIcon& icon, TStream& stream,
                                                 const TzanDecodeLimits& limits) const {
  const int64_t start = stream.Position();
  uint8_t header[6];
  stream.ReadBuffer(header, sizeof header);
  icon.SetType(GetU16LE(header + 2) == 2 ? TzanIconType::itCursor : TzanIconType::itIcon);
  const int32_t count = GetU16LE(header + 4);
  const int64_t size = stream.Size();
  // All images of one file together: many directory entries pointing at
  // the same large image cannot make the loader hold it again and again.
  int64_t budget = TzanBudget::LimitForFileSize(size);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t entryPos = start + 6 + 16 * int64_t(i);
    // A count beyond the entries present: this entry and every later one
    // lie past the end and would all fail alike.
    if (entryPos + 16 > size) break;
    try {
      limits.Charge(TzanBudget::kStepWork + 16);
      auto image = std::make_shared<TzanIconObject>();
      image->SetType(icon.Type_());
      stream.SetPosition(entryPos);
      image->LoadEntryFromStream(stream, start, budget, limits);
      budget -= image->MemorySize();
      icon.AddIcon(std::move(image));
    } catch (const EzanWorkExhausted&) {
      break;  // the request may decode no more: keep the images read
    } catch (const std::exception&) {
      // only this image is lost
    }
  }
}

// ---- One image alone -------------------------------------------------------------------

void CopyFirstIconImage(TStream& stream, TStream& target, int64_t memoryLimit) {
  const int64_t start = stream.Position();
  uint8_t header[6];
  stream.ReadBuffer(header, sizeof header);
  const bool cursor = GetU16LE(header + 2) == 2;
  uint8_t entry[16];
  stream.ReadBuffer(entry, sizeof entry);
  const int64_t dataPos = start + GetU32LE(entry + 12);
  if (dataPos >= stream.Size()) throw EReadError("Icon image lies outside the file");
  stream.SetPosition(dataPos);
  TzanIconObject::ReadImageHeader(stream, memoryLimit);
  const int64_t bytes = stream.Size() - dataPos;
  if (bytes > int64_t(UINT32_MAX)) throw EOutOfResources("Icon image too large");
  const uint8_t own[6] = {0, 0, static_cast<uint8_t>(cursor ? 2 : 1), 0, 1, 0};
  const uint32_t fields[2] = {static_cast<uint32_t>(bytes), uint32_t(sizeof own + sizeof entry)};
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < 4; ++i) entry[8 + 4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
  target.WriteBuffer(own, sizeof own);
  target.WriteBuffer(entry, sizeof entry);
  target.CopyFrom(stream, bytes);
}

// ---- The image for a box --------------------------------------------------------------

int32_t ChooseIconImage(const TzanIcon& icon, int32_t boxWidth, int32_t boxHeight) {
  // Both areas are 32-bit products, as the metric has always been computed.
  const int32_t boxArea = static_cast<int32_t>(int64_t(boxWidth) * boxHeight);
  int32_t best = -1;
  double bestMetric = 0;
  int32_t bestBitCount = 0;
  for (int32_t i = 0; i < icon.IconCount(); ++i) {
    const TzanIconObject& image = *icon.Icons(i);
    const int32_t area = static_cast<int32_t>(int64_t(image.Width()) * image.Height());
    if (area == 0) continue;  // an empty image is never a candidate
    const double metric = std::fabs(1.0 - double(boxArea) / double(area));
    if (best == -1 || metric < bestMetric || (metric == bestMetric && image.BitCount() >= bestBitCount)) {
      best = i;
      bestMetric = metric;
      bestBitCount = image.BitCount();
    }
  }
  return best;
}

bool IconStreamToPng(TStream& stream, int32_t boxWidth, int32_t boxHeight, PngImage& out,
                     const TzanDecodeLimits& limits) {
  TzanIcon icon;
  icon.LoadFromStream(stream, limits);
  const int32_t chosen = ChooseIconImage(icon, boxWidth, boxHeight);
  if (chosen < 0) return false;
  icon.SetIconIndex(chosen);
  out = icon.Icons(chosen)->CreatePNGObject();
  return true;
}

// ---- Registration ------------------------------------------------------------------------

void RegisterIconUnit() { Hooks().iconToPng = &IconStreamToPng; }

void UnregisterIconUnit() {
  if (Hooks().iconToPng == &IconStreamToPng) Hooks().iconToPng = nullptr;
  const std::vector<std::string> leaks = IconLeakMessages();
  if (leaks.empty()) return;
  std::string caption;
  try {
    caption = std::filesystem::path(ModulePath()).filename().string();
  } catch (const std::exception&) {
  }
  // A message box on Windows; a line on standard error elsewhere.
  for (const std::string& line : leaks) ShowErrorMessage(caption, line);
}

}  // namespace zan
