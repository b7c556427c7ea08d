// The work one request may do on a file, counted in deterministic units so
// that no result depends on the machine's speed or load.
//
// A unit is about one byte read or written, or one pixel touched: a loop over
// file data charges before each step (records, entries, chunks, frames,
// property pairs, look-ups) in proportion to what the step costs, and
// decoders and players charge the pixels they produce or paint. The
// allowance grows with the file, so a real file of any size is read whole,
// while a small file built to amplify work (thousands of records that each
// repaint a large canvas, structures that share their data many times over)
// ends after a bounded amount of it.
//
// Structures may spend half of the allowance; drawing and decoding may spend
// all of it. A file whose structures use up their share still keeps the
// other half for drawing the previews they found, and a drawing that spends
// much does not take the structures' share from the parse that goes on.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace zan {

// Raised when a charge does not fit the allowance: the unit stops as it does
// when memory runs out, keeping what it found.
class EzanWorkExhausted : public EOutOfResources {
 public:
  using EOutOfResources::EOutOfResources;
};

class TzanWorkAllowance {
 public:
  // A fixed allowance for every file, plus units per byte of the file. The
  // per-byte part covers what a byte can legitimately expand to (deflate
  // reaches about 1:1032), so a real picture's pixels always fit.
  static constexpr int64_t kFixedUnits = int64_t(1) << 28;
  static constexpr int64_t kUnitsPerFileByte = 1024;

  static int64_t LimitForFileSize(int64_t fileSize);

  explicit TzanWorkAllowance(int64_t limitUnits) : limit_(limitUnits < 0 ? 0 : limitUnits) {}
  static TzanWorkAllowance ForFileSize(int64_t fileSize) { return TzanWorkAllowance(LimitForFileSize(fileSize)); }

  // Structure work (parsing): fits while what structures spent stays within
  // their share and everything spent within the whole allowance. False
  // (nothing taken) when it does not fit.
  bool TryCharge(int64_t units);
  // The same, raising EzanWorkExhausted when it does not fit.
  void Charge(int64_t units);
  // Drawing and decoding work: fits while everything spent stays within the
  // whole allowance.
  bool TryChargeDrawing(int64_t units);
  void ChargeDrawing(int64_t units);

  int64_t Limit() const { return limit_; }
  int64_t StructureLimit() const { return limit_ / 2; }
  int64_t Spent() const { return spent_; }
  // What a drawing may still spend.
  int64_t RemainingForDrawing() const { return limit_ > spent_ ? limit_ - spent_ : 0; }
  // Whether any charge was refused.
  bool Exhausted() const { return refused_ > 0; }
  int32_t Refused() const { return refused_; }

 private:
  bool Take(int64_t units, int64_t ceiling);

  int64_t limit_ = 0;
  int64_t spent_ = 0;
  int64_t structureSpent_ = 0;
  int32_t refused_ = 0;
};

// Charges `units` of drawing work to an optional allowance (null: unlimited).
inline void ChargeDrawingWork(TzanWorkAllowance* work, int64_t units) {
  if (work != nullptr) work->ChargeDrawing(units);
}

// What one decode may take, from the request it serves. A decoder weighs a
// picture's pixels against the bytes that describe it; those bytes may have
// been inflated out of a much smaller file (an archive entry), so they are
// never taken for more than the request's file holds. Every pixel handed to
// the decoder is charged to the request's allowance (drawing work) before
// it is decoded. The default (no request) keeps the decoders' own limits and
// charges nothing.
struct TzanDecodeLimits {
  int64_t fileBytes = -1;             // the request's file size; -1: none
  TzanWorkAllowance* work = nullptr;  // null: nothing charged

  // The bytes a picture's pixels are weighed against: the source's own,
  // never more than the request's file.
  int64_t SourceBytes(int64_t streamBytes) const {
    return fileBytes >= 0 && fileBytes < streamBytes ? fileBytes : streamBytes;
  }
  // Refuses a picture out of proportion to its source (CheckPixelBudget
  // with SourceBytes), then charges its pixels; raises EOutOfResources (or
  // EzanWorkExhausted) when either does not hold.
  void Admit(int64_t width, int64_t height, int64_t streamBytes, int64_t pixelsPerByte) const;
  // Charges width x height pixels; raises EzanWorkExhausted when they do
  // not fit.
  void ChargePixels(int64_t width, int64_t height) const;
  // Charges other decoding work (a decoder's own structures).
  void Charge(int64_t units) const { ChargeDrawingWork(work, units); }
};

}  // namespace zan
