/*
 * Implements the per-request byte budget. The byte limit is derived from the file size. Charges
 * are taken against that limit and released as the holders free their bytes, and the peak and the
 * refusals are counted. A separate counter caps decode attempts, and TzanBudgetCharge holds a
 * charge for the life of a scoped object.
 */
#include "meta/budget.h"

#include <algorithm>

namespace zan {

// For example, a file of 1,000,000 bytes gets 64 MiB plus 8,000,000 bytes, and a negative size
// counts as 0. From (512 − 64) MiB / 8 = 58,720,256 bytes upward, the limit is the 512 MiB
// ceiling.
int64_t TzanBudget::LimitForFileSize(int64_t fileSize) {
  const int64_t size = std::max<int64_t>(fileSize, 0);
  // Past this size the proportional part alone reaches the ceiling; the
  // check also keeps the product from overflowing.
  if (size >= (kCeilingBytes - kFixedBytes) / kBytesPerFileByte) return kCeilingBytes;
  return kFixedBytes + kBytesPerFileByte * size;
}

TzanBudget::TzanBudget(int64_t fileSize)
    : limit_(LimitForFileSize(fileSize)),
      fileSize_(std::max<int64_t>(fileSize, 0)),
      work_(TzanWorkAllowance::LimitForFileSize(fileSize)) {}

TzanBudget TzanBudget::WithLimit(int64_t limitBytes, int64_t workUnits) {
  return TzanBudget(Limit_{std::max<int64_t>(limitBytes, 0), workUnits});
}

bool TzanBudget::TryCharge(int64_t bytes) {
  if (bytes <= 0) return true;
  // Written as limit minus held so that held plus bytes is never computed and cannot overflow; a
  // refused charge changes nothing but the refusal count.
  if (bytes > limit_ - held_) {
    ++refused_;
    return false;
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void TzanBudget::Charge(int64_t bytes) {
  if (!TryCharge(bytes)) throw EOutOfResources("Out of proportion to the file: request budget exhausted");
}

void TzanBudget::Release(int64_t bytes) {
  if (bytes <= 0) return;
  // Clamped at zero, so releasing more than is held cannot make held negative.
  held_ = std::max<int64_t>(held_ - bytes, 0);
}

bool TzanBudget::TakeDecodeAttempt() {
  if (attempts_ >= kMaxDecodeAttempts) return false;
  ++attempts_;
  return true;
}

TzanBudgetCharge::TzanBudgetCharge(TzanBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {
  // When Charge raises, the constructor fails and the destructor never runs, so bytes that were
  // never taken are never released.
  if (budget_ != nullptr) budget_->Charge(bytes_);
}

TzanBudgetCharge::~TzanBudgetCharge() {
  if (budget_ != nullptr) budget_->Release(bytes_);
}

}  // namespace zan
