// The resources one request may spend on a file: bytes held by its parsed
// tree (nodes, copied and synthesised previews, pixels decoded while a
// preview is built), work (platform/work.h), decode attempts, and how deeply
// structures may nest.
//
// The module lives inside its host's 32-bit process, one call at a time. A
// file of a few kilobytes whose size fields claim gigabytes, or that holds
// thousands of previews, must end promptly with what fits. Every format
// reaches the budget through the tree it is building (TzanMetaObject::
// Budget), charges before it allocates, and gives the bytes back when the
// node that holds them is freed.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

// How deeply nodes may nest below a root: directories in directories,
// notes in notes, lists in lists, resources in resources. Real files stay
// far below it; a node that would go deeper is not made.
inline constexpr int32_t kMaxNestingDepth = 32;

// Raised when a node would nest deeper than kMaxNestingDepth.
class EzanNestingTooDeep : public EOutOfResources {
 public:
  using EOutOfResources::EOutOfResources;
};

class TzanBudget {
 public:
  // What the tree of one file may hold: a fixed allowance plus a few bytes
  // per byte of the file (previews are copies or expansions of file data),
  // and never more than a ceiling that a 32-bit process can spare.
  static constexpr int64_t kFixedBytes = int64_t(64) << 20;
  static constexpr int64_t kBytesPerFileByte = 8;
  static constexpr int64_t kCeilingBytes = int64_t(512) << 20;
  // What one node is counted as: the object, its lists and bookkeeping.
  static constexpr int64_t kNodeBytes = 256;
  // Previews tried (decoded) per request before giving up: a file of
  // thousands of previews that do not decode must end promptly.
  static constexpr int32_t kMaxDecodeAttempts = 64;
  // Work units one node costs to make (besides its bytes): the object, the
  // class lookups and reads that decide what it is.
  static constexpr int64_t kNodeWork = 256;
  // Work units of one step of a loop over file data that makes no node (a
  // segment stepped over, a directory entry, a sector, a property pair),
  // charged besides the bytes the step reads.
  static constexpr int64_t kStepWork = 32;

  static int64_t LimitForFileSize(int64_t fileSize);

  // A budget for a file of fileSize bytes.
  explicit TzanBudget(int64_t fileSize);
  // A budget with an explicit byte limit and work allowance (tests, special
  // callers); the work allowance defaults to that of an empty file.
  static TzanBudget WithLimit(int64_t limitBytes,
                              int64_t workUnits = TzanWorkAllowance::LimitForFileSize(0));

  TzanBudget(const TzanBudget&) = delete;
  TzanBudget& operator=(const TzanBudget&) = delete;

  // Takes bytes from the budget; false (nothing taken) when they do not fit.
  bool TryCharge(int64_t bytes);
  // The same, raising EOutOfResources when they do not fit.
  void Charge(int64_t bytes);
  // Gives bytes back.
  void Release(int64_t bytes);

  // The request's work allowance (platform/work.h): structure loops charge
  // it with ChargeWork/TryChargeWork, decoders and players with its drawing
  // charges.
  TzanWorkAllowance& Work() { return work_; }
  const TzanWorkAllowance& Work() const { return work_; }
  bool TryChargeWork(int64_t units) { return work_.TryCharge(units); }
  void ChargeWork(int64_t units) { work_.Charge(units); }

  // One more decode attempt; false once kMaxDecodeAttempts were made.
  bool TakeDecodeAttempt();

  int64_t Limit() const { return limit_; }
  // The size of the request's file, which every limit is in proportion to;
  // -1 for a budget made with explicit limits.
  int64_t FileSize() const { return fileSize_; }
  // What the request's decoders may take: pixels in proportion to the file
  // (never to bytes inflated out of it), charged to the work allowance.
  TzanDecodeLimits DecodeLimits() { return TzanDecodeLimits{fileSize_, &work_}; }
  int64_t Held() const { return held_; }
  int64_t Peak() const { return peak_; }
  int64_t Remaining() const { return limit_ - held_; }
  // How many charges were refused, and how many decode attempts were made.
  int32_t Refused() const { return refused_; }
  int32_t DecodeAttempts() const { return attempts_; }

 private:
  struct Limit_ {
    int64_t bytes;
    int64_t work;
  };
  explicit TzanBudget(Limit_ limit) : limit_(limit.bytes), work_(limit.work) {}

  int64_t limit_ = 0;
  int64_t fileSize_ = -1;
  TzanWorkAllowance work_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
  int32_t refused_ = 0;
  int32_t attempts_ = 0;
};

// Bytes taken for as long as the object lives (transient work such as the
// pixels decoded while a preview is converted). Raises EOutOfResources when
// they do not fit; a null budget charges nothing.
class TzanBudgetCharge {
 public:
  TzanBudgetCharge(TzanBudget* budget, int64_t bytes);
  ~TzanBudgetCharge();
  TzanBudgetCharge(const TzanBudgetCharge&) = delete;
  TzanBudgetCharge& operator=(const TzanBudgetCharge&) = delete;

 private:
  TzanBudget* budget_;
  int64_t bytes_;
};

}  // namespace zan
