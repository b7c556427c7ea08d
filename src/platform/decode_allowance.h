// What one decode may spend: memory, taken before it is allocated and given
// back when it is freed, and work, charged to the request's work allowance
// with the drawing charges. The front end hands the decoders an allowance
// bound to the request's budget; tests and fuzz targets use a fixed one.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

class DecodeAllowance {
 public:
  virtual ~DecodeAllowance() = default;
  // Takes bytes; raises EOutOfResources (nothing taken) when they do not fit.
  virtual void Take(int64_t bytes) = 0;
  // Gives back bytes taken before.
  virtual void Give(int64_t bytes) = 0;
  // What could still be taken.
  virtual int64_t Available() const = 0;
  // The request's work allowance; null for none (unlimited).
  virtual TzanWorkAllowance* Work() = 0;
};

// A fixed number of bytes and a work allowance of its own, both sized for a
// file of the given size as a request's budget would be.
class DecodeLimit : public DecodeAllowance {
 public:
  DecodeLimit(int64_t limitBytes, int64_t workUnits) : limit_(limitBytes), work_(workUnits) {}
  void Take(int64_t bytes) override;
  void Give(int64_t bytes) override { held_ -= bytes; }
  int64_t Available() const override { return limit_ - held_; }
  TzanWorkAllowance* Work() override { return &work_; }
  int64_t Held() const { return held_; }
  int64_t Peak() const { return peak_; }

 private:
  int64_t limit_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
  TzanWorkAllowance work_;
};

// Bytes taken from an allowance for one scope.
class DecodeBytes {
 public:
  DecodeBytes(DecodeAllowance& allowance, int64_t bytes) : allowance_(allowance), bytes_(bytes) {
    if (bytes < 0) throw EOutOfResources("Decoder memory out of range");
    allowance_.Take(bytes);
  }
  ~DecodeBytes() { allowance_.Give(bytes_); }
  DecodeBytes(const DecodeBytes&) = delete;
  DecodeBytes& operator=(const DecodeBytes&) = delete;
  // The bytes stay taken beyond the scope: they now belong to the caller
  // (the picture handed back).
  void Keep() { bytes_ = 0; }

 private:
  DecodeAllowance& allowance_;
  int64_t bytes_;
};

// Charges drawing work for a decode; raises EzanWorkExhausted when it does
// not fit.
inline void ChargeDecodeWork(DecodeAllowance& allowance, int64_t units) {
  ChargeDrawingWork(allowance.Work(), units);
}

}  // namespace zan
