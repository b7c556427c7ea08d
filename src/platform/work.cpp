#include "platform/work.h"

#include "platform/bitmap32.h"

namespace zan {

int64_t TzanWorkAllowance::LimitForFileSize(int64_t fileSize) {
  const int64_t size = fileSize < 0 ? 0 : fileSize;
  // A file of 2^52 bytes and more gets the largest allowance there is; the
  // check keeps the product from overflowing.
  if (size >= (int64_t(1) << 52)) return INT64_MAX / 2;
  return kFixedUnits + kUnitsPerFileByte * size;
}

bool TzanWorkAllowance::Take(int64_t units, int64_t ceiling) {
  if (units <= 0) return true;
  if (spent_ > ceiling || units > ceiling - spent_) {
    ++refused_;
    return false;
  }
  spent_ += units;
  return true;
}

bool TzanWorkAllowance::TryCharge(int64_t units) {
  // The structures' own share, counted apart from what drawing spent: a
  // drawing that used much of the allowance must not keep the parse from
  // reaching the previews after it.
  if (units > 0 && (structureSpent_ > StructureLimit() || units > StructureLimit() - structureSpent_)) {
    ++refused_;
    return false;
  }
  if (!Take(units, limit_)) return false;
  if (units > 0) structureSpent_ += units;
  return true;
}

void TzanWorkAllowance::Charge(int64_t units) {
  if (!TryCharge(units)) throw EzanWorkExhausted("Out of proportion to the file: work allowance spent");
}

bool TzanWorkAllowance::TryChargeDrawing(int64_t units) { return Take(units, limit_); }

void TzanWorkAllowance::ChargeDrawing(int64_t units) {
  if (!TryChargeDrawing(units)) throw EzanWorkExhausted("Out of proportion to the file: work allowance spent");
}

void TzanDecodeLimits::ChargePixels(int64_t width, int64_t height) const {
  if (work == nullptr || width <= 0 || height <= 0) return;
  // Sizes are at most 2^31 each, so the product fits.
  work->ChargeDrawing(width * height);
}

void TzanDecodeLimits::Admit(int64_t width, int64_t height, int64_t streamBytes, int64_t pixelsPerByte) const {
  CheckPixelBudget(width, height, SourceBytes(streamBytes), pixelsPerByte);
  ChargePixels(width, height);
}

}  // namespace zan
