/*
 * Reads a compound file lazily. Init parses the 512-byte header and checks the sector shifts.
 * GetSector fetches sectors on demand, caches them in FSectorList and charges them to the optional
 * budget. NextSector finds a sector's successor through GetFatSector, which uses the header's 109
 * slots and then a chain of extension sectors. SectorAt lengthens a Chain one link at a time up to
 * the index asked for, stopping at a negative link, a repeat or a sector past the file. RootDir
 * builds the storage and stream tree on first use, and TzanOLE2File::SaveToStream follows a
 * stream's chain through the big or mini sectors, claiming each sector for one stream. Every node
 * holds a reference back to the reader that owns the tree, its caches and its chains.
 */
#include "ole2/ole2.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "meta/utils.h"

namespace zan {

namespace {

constexpr uint8_t kOLE2Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Returned wherever a chain ends or a lookup fails; callers only test for a negative number.
constexpr int32_t kEndOfChain = -2;
// Charged for each directory node the tree keeps.
constexpr int64_t kNodeBytes = 256;
// What the reader keeps for a sector it has delivered to a stream.
constexpr int64_t kOwnerBytes = 48;

int32_t GetI32LE(const uint8_t* p) { return static_cast<int32_t>(GetU32LE(p)); }
uint64_t GetU64LE(const uint8_t* p) { return uint64_t(GetU32LE(p)) | (uint64_t(GetU32LE(p + 4)) << 32); }

// Fixed offsets in the 512-byte header; the 109 allocation-table slots start at byte 76 and fill
// the rest exactly (76 + 109 * 4 = 512).
void ParseHeader(const uint8_t* p, TzanOLE2Header& h) {
  std::memcpy(h.Sig, p, 8);
  std::memcpy(h.Class_, p + 8, 16);
  h.MinorVersion = GetU16LE(p + 24);
  h.DllVersion = GetU16LE(p + 26);
  h.ByteOrder = GetU16LE(p + 28);
  h.SectorShift = GetU16LE(p + 30);
  h.MiniSectorShift = GetU16LE(p + 32);
  h.Reserved0 = GetU16LE(p + 34);
  h.Reserved1 = GetU32LE(p + 36);
  h.Reserved2 = GetU32LE(p + 40);
  h.Fat = GetU32LE(p + 44);
  h.DirStart = GetI32LE(p + 48);
  h.Signature = GetU32LE(p + 52);
  h.MiniSectorCutoff = GetU32LE(p + 56);
  h.MiniFatStart = GetI32LE(p + 60);
  h.MiniFat = GetU32LE(p + 64);
  h.MSAT2Start = GetI32LE(p + 68);
  h.MSATCount = GetU32LE(p + 72);
  for (int i = 0; i < 109; ++i) h.MSAT1[i] = GetI32LE(p + 76 + 4 * i);
}

// A directory entry is 128 bytes: 32 UTF-16 name units (64 bytes), then the fields up to the
// padding word at 126.
void ParseDirEntry(const uint8_t* p, TzanOLE2DirEntry& e) {
  for (int i = 0; i < 32; ++i) e.Name[i] = static_cast<char16_t>(GetU16LE(p + 2 * i));
  e.NameLength = GetU16LE(p + 64);
  e.Type_ = p[66];
  e.Flags = p[67];
  e.Left = GetI32LE(p + 68);
  e.Right = GetI32LE(p + 72);
  e.Child = GetI32LE(p + 76);
  std::memcpy(e.ID, p + 80, 16);
  e.UserFlags = GetU32LE(p + 96);
  e.CreateTime = GetU64LE(p + 100);
  e.ModifyTime = GetU64LE(p + 108);
  e.Start = GetI32LE(p + 116);
  e.Size = GetU32LE(p + 120);
  e.PropType = GetU16LE(p + 124);
  e.Padding = GetU16LE(p + 126);
}

}  // namespace

// ---- pieces -------------------------------------------------------------------------------

bool TzanOLE2FileChainList::SaveToStream(TStream& ASource, TStream& ADest) const {
  // Each piece repositions the source, so ADest receives the pieces back to back in list order.
  for (const TzanOLE2FileChain& piece : FList) {
    if (piece.Size() == 0) continue;
    try {
      ASource.SetPosition(piece.Offset());
      ADest.CopyFrom(ASource, piece.Size());
    } catch (...) {
      // ADest keeps the pieces copied before the failure.
      return false;
    }
  }
  return true;
}

// ---- nodes --------------------------------------------------------------------------------

TzanOLE2Base::TzanOLE2Base(TzanOLE2& AOLE2, TzanOLE2Dir* AOwner, const TzanOLE2DirEntry& AEntry)
    : FOwner(AOwner), FOLE2(AOLE2), FEntry(AEntry) {
  // The name ends at the first zero unit or after 32 units; NameLength is not used.
  size_t n = 0;
  while (n < 32 && AEntry.Name[n] != 0) ++n;
  FName.assign(AEntry.Name, n);
}

std::u16string TzanOLE2Base::FullName() const {
  // Names are joined from the root down, e.g. stream "A" in storage "S" under root "R" gives
  // "R\S\A".
  if (FOwner == nullptr) return FName;
  return FOwner->FullName() + u"\\" + FName;
}

bool TzanOLE2Dir::DirExist(const std::u16string& AName) const {
  // Only direct sub-storages are compared, not deeper ones.
  return std::any_of(FDirList.begin(), FDirList.end(), [&](const auto& d) { return d->Name() == AName; });
}

TzanOLE2File* TzanOLE2Dir::FindFile(const std::u16string& AName) const {
  for (const auto& f : FFileList)
    if (f->Name() == AName) return f.get();
  return nullptr;
}

int64_t TzanOLE2File::SaveToStream(TStream* AStream, TzanOLE2FileChainList* AChainList, TzanOLE2SaveType ASaveType) {
  TzanOLE2& ole = FOLE2;
  // An invalid reader, or a missing target for the chosen save type, delivers nothing.
  if (!ole.FValid) return 0;
  if ((ASaveType == stStream && AStream == nullptr) || (ASaveType == stChainList && AChainList == nullptr)) return 0;
  TStream& source = *ole.FStream;
  int64_t S = FEntry.Size;
  int64_t total = 0;
  if (S == 0) return 0;
  // Each sector is delivered at most once: a chain that comes back to a
  // sector, or leaves what the file can hold, ends there.
  std::unordered_set<int32_t> visited;
  // Streams smaller than the cutoff live in the mini stream; the size is compared as unsigned.
  if (static_cast<uint32_t>(S) < ole.FHeader.MiniSectorCutoff) {
    const int64_t mss = ole.FMiniSectorSize;
    const int64_t ss = ole.FSectorSize;
    int32_t m = FEntry.Start;
    for (;;) {
      // Each step delivers one mini sector, the last one shorter: a size of 100 with 64-byte mini
      // sectors gives 64, then 36.
      const int64_t n = std::min(S, mss);
      int64_t got = 0;
      // A step delivers only if the mini sector is in range, not yet seen in this call, owned by
      // this stream and paid for; otherwise got stays 0 and the loop ends.
      if (ole.InMiniStream(m) && visited.insert(m).second && ole.Claim(ole.FMiniSectorOwners, m, this) &&
          ole.TakeWork(TzanBudget::kStepWork + n)) {
        // The mini stream's own chain starts at the root entry's Start and is built once, then
        // shared by every small stream.
        if (!ole.FShortStreamsChain) {
          ole.FShortStreamsChain = std::make_unique<TzanOLE2::Chain>();
          const int32_t start = ole.RootDir() != nullptr ? ole.RootDir()->Entry().Start : kEndOfChain;
          ole.FShortStreamsChain->start = start;
          if (start >= 0) {
            ole.FShortStreamsChain->list.push_back(start);
            ole.FShortStreamsChain->seen.insert(start);
          }
        }
        // Mini sector m lies at m * mss inside the mini stream. With mss 64, ss 512 and m 10, the
        // offset is 640, chain index 1; if that link is sector 7, the file offset is (7 + 1) * 512
        // + 128 = 4224, the +1 stepping over the header's sector slot.
        const int64_t offset = int64_t(m) * mss;
        const int32_t sector = ole.SectorAt(*ole.FShortStreamsChain, offset / ss);
        if (sector >= 0) {
          const int64_t fileOffset = (int64_t(sector) + 1) * ss + offset % ss;
          if (ASaveType == stChainList) {
            AChainList->AddChain(fileOffset, static_cast<uint32_t>(n));
            got = n;
          } else {
            source.SetPosition(fileOffset);
            // In stream mode a short copy from the mini stream raises, unlike the big-sector
            // branch.
            if (AStream->CopyFrom(source, n) != n) throw EReadError("Stream read error");
            got = n;
          }
        }
      }
      total += got;
      // The loop ends on a short step or once the final piece (S == n) is delivered.
      if (got < n || S == n) break;
      m = ole.NextMiniSector(m);
      S -= n;
    }
  } else {
    const int64_t ss = ole.FSectorSize;
    int32_t s = FEntry.Start;
    for (;;) {
      const int64_t n = std::min(S, ss);
      int64_t got = 0;
      if (ole.InFile(s) && visited.insert(s).second && ole.Claim(ole.FSectorOwners, s, this) &&
          ole.TakeWork(TzanBudget::kStepWork + n)) {
        // Sector s starts one sector past the header, e.g. s 3 with 512-byte sectors at 2048.
        const int64_t fileOffset = (int64_t(s) + 1) * ss;
        if (ASaveType == stChainList) {
          AChainList->AddChain(fileOffset, static_cast<uint32_t>(n));
          got = n;
        } else {
          source.SetPosition(fileOffset);
          // The copy is limited to what the source still holds; a short copy makes got < n and
          // ends the chain.
          got = AStream->CopyFrom(source, std::min(n, source.Remaining()));
        }
      }
      total += got;
      if (got < n || S == n) break;
      s = ole.NextSector(s);
      S -= n;
    }
  }
  // The total can be below the entry's size when the chain ends early.
  return total;
}

// ---- the reader ---------------------------------------------------------------------------

bool TzanOLE2::IsOLE2(TStream& AStream) {
  try {
    // The guard puts the position back also when the read raises on a stream shorter than 8 bytes.
    PositionGuard guard(AStream);
    uint8_t sig[8];
    AStream.ReadBuffer(sig, 8);
    return std::memcmp(sig, kOLE2Signature, 8) == 0;
  } catch (...) {
    return false;
  }
}

bool TzanOLE2::IsOLE2(const std::u16string& AFileName) {
  try {
    TFileStream file(AFileName);
    return IsOLE2(file);
  } catch (...) {
    return false;
  }
}

// Init raises on a short header, so construction fails rather than giving a reader without a
// header.
TzanOLE2::TzanOLE2(TStream& AStream, TzanBudget* ABudget) : FStream(&AStream), FBudget(ABudget) { Init(); }

// FOwnedStream is declared before FStream, so it exists when FStream takes its pointer.
TzanOLE2::TzanOLE2(const std::u16string& AFileName, TzanBudget* ABudget)
    : FOwnedStream(std::make_unique<TFileStream>(AFileName)), FStream(FOwnedStream.get()), FBudget(ABudget) {
  Init();
}

// The tree goes first; then everything this reader charged is given back in one release.
TzanOLE2::~TzanOLE2() {
  FRootDir.reset();
  if (FBudget != nullptr) FBudget->Release(FCharged);
}

void TzanOLE2::Init() {
  uint8_t raw[512];
  FStream->ReadBuffer(raw, 512);
  ParseHeader(raw, FHeader);
  FFileSize = FStream->Size();
  // Sizes real files use: sectors of 128 bytes (one directory entry) to
  // 64 KB, mini sectors from 4 bytes up to the sector size. Anything else
  // leaves the file without readable entries.
  const uint16_t shift = FHeader.SectorShift;
  const uint16_t miniShift = FHeader.MiniSectorShift;
  // Shift 9 gives 512-byte sectors and mini shift 6 gives 64-byte mini sectors; a shift of 6 or
  // 17, or a mini shift above the shift, leaves FValid false, and GetSector, NextSector and
  // GetDirEntry then return nothing.
  FValid = shift >= 7 && shift <= 16 && miniShift >= 2 && miniShift <= shift;
  if (FValid) {
    FSectorSize = uint32_t(1) << shift;
    FMiniSectorSize = uint32_t(1) << miniShift;
  }
}

// A sector counts as in the file when its start lies before the end: in a 2048-byte file with
// 512-byte sectors, s 2 starts at 1536 and passes, s 3 starts at 2048 and fails.
bool TzanOLE2::InFile(int32_t s) const { return s >= 0 && (int64_t(s) + 1) * FSectorSize < FFileSize; }

// A loose bound: the mini sector's offset inside the mini stream is compared with the whole file's
// size.
bool TzanOLE2::InMiniStream(int32_t m) const { return m >= 0 && int64_t(m) * FMiniSectorSize < FFileSize; }

// A repeat request by the owner passes without a new charge, one by another stream fails, and a
// first request is charged kOwnerBytes and fails when the budget refuses.
bool TzanOLE2::Claim(std::unordered_map<int32_t, const TzanOLE2File*>& owners, int32_t s, const TzanOLE2File* file) {
  const auto it = owners.find(s);
  if (it != owners.end()) return it->second == file;
  if (FBudget != nullptr) {
    if (!FBudget->TryCharge(kOwnerBytes)) return false;
    FCharged += kOwnerBytes;
  }
  owners.emplace(s, file);
  return true;
}

bool TzanOLE2::TakeWork(int64_t units) { return FBudget == nullptr || FBudget->TryChargeWork(units); }

// Only whole sectors are read. The pointer returned points into the cache's vector, which an
// unordered_map keeps in place when it rehashes, so it stays valid while the reader lives.
const uint8_t* TzanOLE2::GetSector(int32_t n) {
  if (n < 0 || !FValid) return nullptr;
  auto it = FSectorList.find(n);
  if (it != FSectorList.end()) return it->second.data();
  const int64_t offset = (int64_t(n) + 1) * FSectorSize;
  // A partial last sector is refused: in a 2000-byte file with 512-byte sectors, sector 2 would
  // end at 2048.
  if (offset + FSectorSize > FFileSize) return nullptr;
  if (!TakeWork(TzanBudget::kStepWork + FSectorSize)) return nullptr;
  if (FBudget != nullptr && !FBudget->TryCharge(FSectorSize)) return nullptr;
  std::vector<uint8_t> data(FSectorSize);
  try {
    FStream->SetPosition(offset);
    FStream->ReadBuffer(data.data(), FSectorSize);
  } catch (...) {
    // The charge is returned when the read fails, so only cached sectors stay in FCharged.
    if (FBudget != nullptr) FBudget->Release(FSectorSize);
    return nullptr;
  }
  FCharged += FSectorSize;
  return FSectorList.emplace(n, std::move(data)).first->second.data();
}

// Beyond the header's 109 slots, each extension sector holds ss / 4 - 1 entries and links to the
// next in its last slot. With 512-byte sectors m is 127, so i 300 gives extension sector k 1, slot
// 64.
int32_t TzanOLE2::GetFatSector(uint32_t i) {
  if (i < 109) return FHeader.MSAT1[i];
  const uint32_t m = FSectorSize / 4 - 1;
  const uint32_t k = (i - 109) / m;
  const uint32_t slot = (i - 109) % m;
  // The extension sectors reached so far are remembered, so each is
  // followed once per reader.
  if (FExtensionSectors.empty() && !FExtensionEnded) {
    if (InFile(FHeader.MSAT2Start)) {
      FExtensionSectors.push_back(FHeader.MSAT2Start);
      FExtensionSeen.insert(FHeader.MSAT2Start);
    } else {
      FExtensionEnded = true;
    }
  }
  // The extension chain grows only as far as k needs; each step is charged as work, and a refused
  // charge ends the lookup.
  while (FExtensionSectors.size() <= k && !FExtensionEnded) {
    if (!TakeWork(TzanBudget::kStepWork)) return kEndOfChain;
    const uint8_t* data = GetSector(FExtensionSectors.back());
    const int32_t next = data != nullptr ? GetI32LE(data + 4 * m) : kEndOfChain;
    // A link outside the file or back to a sector already reached ends the extension chain for
    // this reader.
    if (!InFile(next) || !FExtensionSeen.insert(next).second) {
      FExtensionEnded = true;
      break;
    }
    FExtensionSectors.push_back(next);
  }
  if (k >= FExtensionSectors.size()) return kEndOfChain;
  const uint8_t* data = GetSector(FExtensionSectors[k]);
  if (data == nullptr) return kEndOfChain;
  return GetI32LE(data + 4 * slot);
}

// An allocation-table sector holds ss / 4 links: s 200 with 512-byte sectors is in table sector 1,
// slot 72.
int32_t TzanOLE2::NextSector(int32_t s) {
  if (s < 0 || !FValid) return kEndOfChain;
  const uint32_t perSector = FSectorSize / 4;
  const uint8_t* data = GetSector(GetFatSector(uint32_t(s) / perSector));
  if (data == nullptr) return kEndOfChain;
  return GetI32LE(data + 4 * (uint32_t(s) % perSector));
}

// The mini table is itself an ordinary chain from MiniFatStart, built on first use and kept for
// later lookups.
int32_t TzanOLE2::NextMiniSector(int32_t s) {
  if (s < 0 || !FValid) return kEndOfChain;
  if (!FSSATChain) {
    FSSATChain = std::make_unique<Chain>();
    FSSATChain->start = FHeader.MiniFatStart;
    if (FHeader.MiniFatStart >= 0) {
      FSSATChain->list.push_back(FHeader.MiniFatStart);
      FSSATChain->seen.insert(FHeader.MiniFatStart);
    }
  }
  const uint32_t perSector = FSectorSize / 4;
  const uint8_t* data = GetSector(SectorAt(*FSSATChain, uint32_t(s) / perSector));
  if (data == nullptr) return kEndOfChain;
  return GetI32LE(data + 4 * (uint32_t(s) % perSector));
}

// Links already followed are answered from the list; a later index extends the chain until it is
// reached or the chain ends.
int32_t TzanOLE2::SectorAt(Chain& chain, int64_t index) {
  if (chain.list.empty() || index < 0) return kEndOfChain;
  if (index < static_cast<int64_t>(chain.list.size())) return chain.list[static_cast<size_t>(index)];
  while (!chain.ended) {
    if (!TakeWork(TzanBudget::kStepWork)) return kEndOfChain;
    const int32_t next = NextSector(chain.list.back());
    // A negative link is passed back as it stands and ends the chain.
    if (next < 0) {
      chain.ended = true;
      return next;
    }
    // A link past the file or back into the chain ends it without being returned.
    if (!InFile(next) || !chain.seen.insert(next).second) {
      chain.ended = true;
      break;
    }
    chain.list.push_back(next);
    if (index < static_cast<int64_t>(chain.list.size())) return next;
  }
  return kEndOfChain;
}

// The directory is an ordinary chain from DirStart holding 128-byte entries: with 512-byte
// sectors, 4 per sector, so k 9 is chain index 2 at offset 128.
bool TzanOLE2::GetDirEntry(int32_t k, TzanOLE2DirEntry& AEntry) {
  if (k < 0 || !FValid) return false;
  if (!FFatChain) {
    FFatChain = std::make_unique<Chain>();
    FFatChain->start = FHeader.DirStart;
    if (FHeader.DirStart >= 0) {
      FFatChain->list.push_back(FHeader.DirStart);
      FFatChain->seen.insert(FHeader.DirStart);
    }
  }
  const uint32_t perSector = FSectorSize / 128;
  const uint8_t* data = GetSector(SectorAt(*FFatChain, uint32_t(k) / perSector));
  if (data == nullptr) return false;
  ParseDirEntry(data + 128 * (uint32_t(k) % perSector), AEntry);
  return true;
}

// When entry 0 cannot be read the root stays empty, and the next call tries again.
TzanOLE2Dir* TzanOLE2::RootDir() {
  if (!FRootDir) BuildTree();
  return FRootDir.get();
}

void TzanOLE2::BuildTree() {
  TzanOLE2DirEntry rootEntry;
  if (!GetDirEntry(0, rootEntry)) return;
  FRootDir = std::make_unique<TzanOLE2Dir>(*this, nullptr, rootEntry);
  try {
    // Pre-order over the sibling trees (an entry, the children of a new
    // storage, its left subtree, its right subtree) with an explicit stack,
    // so that long sibling lists do not recurse. An entry reached a second
    // time is not visited again.
    struct Visit {
      int32_t entry;
      TzanOLE2Dir* owner;
      int32_t depth;
    };
    std::vector<Visit> stack;
    // Entry 0 is the root, so a link back to it is never added as a child.
    std::unordered_set<int32_t> inTree{0};
    stack.push_back({rootEntry.Child, FRootDir.get(), 1});
    while (!stack.empty()) {
      const Visit v = stack.back();
      stack.pop_back();
      // Negative links (no sibling or child) and entries already in the tree are skipped, which
      // ends cycles.
      if (v.entry < 0 || inTree.count(v.entry) != 0) continue;
      TzanOLE2DirEntry entry;
      // The allowance spent ends the tree here, as memory does.
      if (FBudget != nullptr) FBudget->ChargeWork(TzanBudget::kNodeWork);
      if (!GetDirEntry(v.entry, entry)) continue;
      if (FBudget != nullptr) {
        // A throw from either charge ends the walk through the catch below.
        FBudget->Charge(kNodeBytes);
        FCharged += kNodeBytes;
      }
      inTree.insert(v.entry);
      // Right is pushed before left so that the left subtree is popped first.
      stack.push_back({entry.Right, v.owner, v.depth});
      stack.push_back({entry.Left, v.owner, v.depth});
      // Type 1 becomes a storage; every other type, unknown ones too, becomes a stream.
      if (entry.Type_ == 1) {
        v.owner->FDirList.push_back(std::make_unique<TzanOLE2Dir>(*this, v.owner, entry));
        // At kMaxStorageDepth the storage is kept but its children are not read.
        if (v.depth < kMaxStorageDepth) stack.push_back({entry.Child, v.owner->FDirList.back().get(), v.depth + 1});
      } else {
        v.owner->FFileList.push_back(std::make_unique<TzanOLE2File>(*this, v.owner, entry));
      }
    }
  } catch (...) {
    // What was built stays.
  }
}

}  // namespace zan
