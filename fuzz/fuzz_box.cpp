// The box reader on its own: arbitrary bytes walked as boxes, every box
// entered as a container (a full box's children after its version and
// flags), full-box fields and small bodies read through the cursor, all
// within one request's budget. A box that leaves its parent's range, a walk
// that does not advance, or bytes held after the walk are findings.
#include <cstddef>
#include <cstdint>

#include "isobmff/box.h"
#include "platform/stream.h"

namespace {

// Boxes whose bodies start with a version and flags before their children.
bool IsFullContainer(zan::TzanFourCC type) {
  return type == zan::FourCC("meta") || type == zan::FourCC("iref") || type == zan::FourCC("iinf") ||
         type == zan::FourCC("stsd") || type == zan::FourCC("dref");
}

void WalkBoxes(zan::TzanBoxReader& reader) {
  zan::TzanBox box;
  int64_t last = reader.Begin() - 1;
  while (reader.Next(box)) {
    if (box.offset <= last || box.offset < reader.Begin() || box.End() > reader.End() || box.size < box.headerSize)
      __builtin_trap();
    last = box.offset;
    try {
      if (box.BodySize() >= 4) {
        const zan::TzanFullBox full = reader.ReadFullBox(box);
        if (full.flags > 0xFFFFFF) __builtin_trap();
      }
      if (box.BodySize() <= 64) {
        const zan::TzanBoxBytes body = reader.ReadBody(box, 0, 64);
        zan::TzanBoxCursor cursor(body);
        while (!cursor.AtEnd()) (void)cursor.UN(static_cast<int32_t>(cursor.U8() % 9));
      }
    } catch (const zan::EzanBoxError&) {
    }
    const int64_t skip = box.Is(zan::FourCC("meta")) ? reader.MetaChildrenSkip(box) : IsFullContainer(box.type) ? 4 : 0;
    if (skip > box.BodySize()) continue;
    zan::TzanBoxReader children = reader.Children(box, skip);
    WalkBoxes(children);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream stream(data, size);
  zan::TzanBudget budget{int64_t(size)};
  try {
    zan::TzanBoxReader reader(stream, budget);
    WalkBoxes(reader);
  } catch (const zan::EOutOfResources&) {
    // The nesting limit or the work allowance ended the walk.
  }
  if (budget.Held() != 0) __builtin_trap();
  return 0;
}
