// The registered-format source: find the file class, parse the file, and
// try its embedded previews, the one whose area is closest to the box first.
#pragma once

#include <cstdint>
#include <vector>

#include "meta/meta.h"
#include "platform/gdi.h"
#include "platform/stream.h"

namespace zan {

// Null when no class claims the stream or no preview decodes. Never raises.
// The file's tree is built within the request's budget (one made for the
// stream's size when none is given).
ZanHBITMAP RegisteredFileToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight,
                                     TzanBudget* budget = nullptr);
// Tries the file's previews, best area match first, falling back to the
// next when one does not decode, at most TzanBudget::kMaxDecodeAttempts of
// them (counted in the file's budget).
ZanHBITMAP MetaFileToThumbnail(TzanMetaFile& file, int32_t boxWidth, int32_t boxHeight, bool enlarge);
// The best remaining preview index, or -2 when none is left.
int32_t FindBestThumbnail(TzanMetaObject& node, int32_t boxWidth, int32_t boxHeight,
                          const std::vector<int32_t>& excluded);
// The same over a list made once by ListThumbnails; excluded[i] marks a
// preview already tried (may be shorter than the list).
int32_t FindBestThumbnail(const std::vector<TzanThumbnailRef>& previews, int32_t boxWidth, int32_t boxHeight,
                          const std::vector<bool>& excluded);
// |1 - box area / preview area|; a preview of unknown size counts as a perfect match.
double ThumbnailMetric(int32_t boxWidth, int32_t boxHeight, TSize size);
// Whether previews of this file class are enlarged to the box when smaller.
bool EnlargesPreviews(const TzanMetaFileClass& fileClass);
// Whether this node's preview may be enlarged in a file whose class
// enlarges (false for the segment classes in Hooks().noEnlargeSegmentClasses).
bool EnlargesPreview(const TzanMetaObject& owner);

}  // namespace zan
