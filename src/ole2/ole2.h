// Compound files (OLE2 structured storage): the header, the sector
// allocation table with its extension sectors, the mini stream with its own
// table, and the directory turned into a tree of storages and streams. The
// reader never writes and is a plain object tree of its own, not a node of
// the meta tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "meta/budget.h"
#include "platform/stream.h"

namespace zan {

struct TzanOLE2Header {
  uint8_t Sig[8] = {};
  uint8_t Class_[16] = {};
  uint16_t MinorVersion = 0;
  uint16_t DllVersion = 0;
  uint16_t ByteOrder = 0;
  uint16_t SectorShift = 0;
  uint16_t MiniSectorShift = 0;
  uint16_t Reserved0 = 0;
  uint32_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  uint32_t Fat = 0;
  int32_t DirStart = 0;
  uint32_t Signature = 0;
  uint32_t MiniSectorCutoff = 0;
  int32_t MiniFatStart = 0;
  uint32_t MiniFat = 0;
  int32_t MSAT2Start = 0;
  uint32_t MSATCount = 0;
  int32_t MSAT1[109] = {};
};

struct TzanOLE2DirEntry {
  char16_t Name[32] = {};
  uint16_t NameLength = 0;
  uint8_t Type_ = 0;
  uint8_t Flags = 0;
  int32_t Left = -1;
  int32_t Right = -1;
  int32_t Child = -1;
  uint8_t ID[16] = {};
  uint32_t UserFlags = 0;
  uint64_t CreateTime = 0;
  uint64_t ModifyTime = 0;
  int32_t Start = 0;
  uint32_t Size = 0;
  uint16_t PropType = 0;
  uint16_t Padding = 0;
};

enum TzanOLE2SaveType { stStream, stChainList };

class TzanOLE2;
class TzanOLE2Dir;
class TzanOLE2FileChainList;

// One piece of a stream: where it lies in the file and how long it is.
class TzanOLE2FileChain {
 public:
  TzanOLE2FileChain(int64_t AOffset, uint32_t ASize) : FOffset(AOffset), FSize(ASize) {}
  int64_t Offset() const { return FOffset; }
  uint32_t Size() const { return FSize; }

 private:
  int64_t FOffset;
  uint32_t FSize;
};

class TzanOLE2FileChainList {
 public:
  void AddChain(int64_t AOffset, uint32_t ASize) { FList.emplace_back(AOffset, ASize); }
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  const TzanOLE2FileChain& Items(int32_t i) const { return FList.at(static_cast<size_t>(i)); }
  // Copies every piece with a size above 0 from ASource into ADest; false
  // as soon as one copy fails.
  bool SaveToStream(TStream& ASource, TStream& ADest) const;

 private:
  std::vector<TzanOLE2FileChain> FList;
};

// A storage or a stream of the directory.
class TzanOLE2Base {
 public:
  TzanOLE2Base(TzanOLE2& AOLE2, TzanOLE2Dir* AOwner, const TzanOLE2DirEntry& AEntry);
  virtual ~TzanOLE2Base() = default;
  TzanOLE2Base(const TzanOLE2Base&) = delete;
  TzanOLE2Base& operator=(const TzanOLE2Base&) = delete;

  TzanOLE2Dir* Owner() const { return FOwner; }
  const std::u16string& Name() const { return FName; }
  std::u16string FullName() const;
  const uint8_t* ID() const { return FEntry.ID; }
  uint8_t Type_() const { return FEntry.Type_; }
  uint8_t Flags() const { return FEntry.Flags; }
  uint32_t UserFlags() const { return FEntry.UserFlags; }
  uint64_t CreateTime() const { return FEntry.CreateTime; }
  uint64_t ModifyTime() const { return FEntry.ModifyTime; }
  uint16_t PropType() const { return FEntry.PropType; }
  uint32_t Size() const { return FEntry.Size; }
  const TzanOLE2DirEntry& Entry() const { return FEntry; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t value) { FTag = value; }

 protected:
  TzanOLE2Dir* FOwner;
  TzanOLE2& FOLE2;
  TzanOLE2DirEntry FEntry;
  std::u16string FName;
  int32_t FTag = 0;
};

class TzanOLE2File : public TzanOLE2Base {
 public:
  using TzanOLE2Base::TzanOLE2Base;
  // Delivers the stream's bytes: copied to AStream at its position
  // (stStream), or appended to AChainList as file pieces (stChainList).
  // Returns the number of bytes delivered.
  int64_t SaveToStream(TStream* AStream, TzanOLE2FileChainList* AChainList, TzanOLE2SaveType ASaveType);
};

class TzanOLE2Dir : public TzanOLE2Base {
 public:
  using TzanOLE2Base::TzanOLE2Base;
  int32_t DirCount() const { return static_cast<int32_t>(FDirList.size()); }
  int32_t FileCount() const { return static_cast<int32_t>(FFileList.size()); }
  TzanOLE2Dir* Dirs(int32_t i) const { return FDirList.at(static_cast<size_t>(i)).get(); }
  TzanOLE2File* Files(int32_t i) const { return FFileList.at(static_cast<size_t>(i)).get(); }
  bool DirExist(const std::u16string& AName) const;
  bool FileExist(const std::u16string& AName) const { return FindFile(AName) != nullptr; }
  // The first stream of this storage (not of sub-storages) named exactly AName.
  TzanOLE2File* FindFile(const std::u16string& AName) const;

 private:
  friend class TzanOLE2;
  std::vector<std::unique_ptr<TzanOLE2Dir>> FDirList;
  std::vector<std::unique_ptr<TzanOLE2File>> FFileList;
};

class TzanOLE2 {
 public:
  // Storages nested deeper than this are kept without their entries.
  static constexpr int32_t kMaxStorageDepth = 32;

  // True when the 8 bytes at the position are the compound-file signature;
  // the position is restored; never raises.
  static bool IsOLE2(TStream& AStream);
  static bool IsOLE2(const std::u16string& AFileName);

  // Reads the header at the stream's position (which must be file offset
  // 0); raises when fewer than 512 bytes can be read. What the reader keeps
  // (cached sectors, directory nodes) is charged to ABudget when given, and
  // so is its work (sectors and directory entries read, sectors delivered):
  // when the work allowance is spent, chains end and the tree stops
  // growing, as when memory runs out.
  //
  // One reader serves every stream of the file: each sector (and mini
  // sector) is delivered to one stream only, the first that reads it, so
  // that streams whose chains share sectors cannot make the file deliver
  // more than it holds.
  TzanOLE2(TStream& AStream, TzanBudget* ABudget = nullptr);
  explicit TzanOLE2(const std::u16string& AFileName, TzanBudget* ABudget = nullptr);
  ~TzanOLE2();
  TzanOLE2(const TzanOLE2&) = delete;
  TzanOLE2& operator=(const TzanOLE2&) = delete;

  const TzanOLE2Header& Header() const { return FHeader; }
  uint16_t SectorShift() const { return FHeader.SectorShift; }
  uint16_t MiniSectorShift() const { return FHeader.MiniSectorShift; }
  uint32_t SectorSize() const { return FSectorSize; }
  uint32_t MiniSectorSize() const { return FMiniSectorSize; }
  // False when the sector sizes are not ones a compound file can have; such
  // a file has no readable entries.
  bool ValidSectorSizes() const { return FValid; }
  TzanOLE2Dir* RootDir();
  TStream& Stream() { return *FStream; }
  TzanBudget* Budget() const { return FBudget; }

 private:
  friend class TzanOLE2File;

  // A chain of sectors followed only as far as an index demands. It ends
  // at a negative number, at a sector it has already visited, or at a
  // number past what the file (or the mini stream) can hold.
  struct Chain {
    int32_t start = -2;
    bool ended = false;
    std::vector<int32_t> list;
    std::unordered_set<int32_t> seen;
  };

  const uint8_t* GetSector(int32_t n);
  int32_t GetFatSector(uint32_t i);
  int32_t NextSector(int32_t s);
  int32_t NextMiniSector(int32_t s);
  int32_t SectorAt(Chain& chain, int64_t index);
  bool GetDirEntry(int32_t k, TzanOLE2DirEntry& AEntry);
  bool InFile(int32_t s) const;
  bool InMiniStream(int32_t m) const;
  // Whether sector s (mini sector m) may go to the stream: it is the first
  // to ask for it, or the one it went to before.
  bool Claim(std::unordered_map<int32_t, const TzanOLE2File*>& owners, int32_t s, const TzanOLE2File* file);
  // Structure work for the request; false when its allowance is spent.
  bool TakeWork(int64_t units);
  void BuildTree();
  void Init();

  std::unique_ptr<TStream> FOwnedStream;
  TStream* FStream = nullptr;
  TzanBudget* FBudget = nullptr;
  int64_t FCharged = 0;
  TzanOLE2Header FHeader;
  uint32_t FSectorSize = 512;
  uint32_t FMiniSectorSize = 64;
  bool FValid = false;
  int64_t FFileSize = 0;
  std::unordered_map<int32_t, std::vector<uint8_t>> FSectorList;
  std::vector<int32_t> FExtensionSectors;  // extension sectors reached so far, in order
  bool FExtensionEnded = false;
  std::unordered_set<int32_t> FExtensionSeen;
  std::unique_ptr<TzanOLE2Dir> FRootDir;
  std::unique_ptr<Chain> FFatChain;
  std::unique_ptr<Chain> FSSATChain;
  std::unique_ptr<Chain> FShortStreamsChain;
  // Which stream each sector and mini sector went to.
  std::unordered_map<int32_t, const TzanOLE2File*> FSectorOwners;
  std::unordered_map<int32_t, const TzanOLE2File*> FMiniSectorOwners;
};

}  // namespace zan
