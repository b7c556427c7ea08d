// Compound files: the header, allocation tables, mini stream and directory
// walk, every stream delivered both ways, the property sets of the streams
// named with a leading character 5 (names and texts of every node), and the
// document previews the front end is offered, each sniffed as the choice
// sniffs a preview (decoding them is the decoder targets' work: a metafile
// picture may ask for a drawing of 2500 x 2500 pixels).
// Inputs are given the compound-file signature when they lack it.
#include <cstring>
#include <vector>

#include "ole2/ole2.h"
#include "ole2/ole2_properties.h"
#include "fuzz_common.h"

namespace {

void Walk(zan::TzanMetaObject& node) {
  std::vector<zan::TzanMetaObject*> stack{&node};
  while (!stack.empty()) {
    zan::TzanMetaObject* n = stack.back();
    stack.pop_back();
    static_cast<void>(n->Name());
    static_cast<void>(n->Value());
    for (int32_t i = 0; i < n->ItemCount(); ++i) stack.push_back(n->Items(i));
  }
}

void ReadAll(zan::TStream& stream, zan::TzanBudget& budget) {
  zan::TzanOLE2 ole(stream, &budget);
  zan::TzanOLE2Dir* root = ole.RootDir();
  if (root == nullptr) return;
  std::vector<zan::TzanOLE2Dir*> dirs{root};
  while (!dirs.empty()) {
    zan::TzanOLE2Dir* dir = dirs.back();
    dirs.pop_back();
    for (int32_t i = 0; i < dir->DirCount(); ++i) dirs.push_back(dir->Dirs(i));
    for (int32_t i = 0; i < dir->FileCount(); ++i) {
      zan::TzanOLE2File& file = *dir->Files(i);
      zan::TzanOLE2FileChainList pieces;
      const int64_t listed = file.SaveToStream(nullptr, &pieces, zan::stChainList);
      zan::TzanMemoryStream copy;
      copy.SetBudget(&budget);
      zan::fuzz::Expected([&] {
        const int64_t copied = file.SaveToStream(&copy, nullptr, zan::stStream);
        if (copied > listed || copied > stream.Size()) __builtin_trap();
      });
      if (!file.Name().empty() && file.Name()[0] == 5) {
        zan::TzanOLE2PropertySet set(nullptr, file, &budget);
        Walk(set);
        zan::fuzz::ListPreviews(set);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::vector<uint8_t> bytes;
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) bytes.assign(kSignature, kSignature + 8);
  bytes.insert(bytes.end(), data, data + size);
  zan::TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  zan::TzanBudget budget{int64_t(bytes.size())};
  zan::fuzz::Expected([&] { ReadAll(stream, budget); });
  if (budget.Held() != 0) __builtin_trap();
  zan::fuzz::Expected([&] {
    stream.SetPosition(0);
    zan::OLE2DocumentPreviews(stream, budget, [&](zan::TStream& picture) {
      if (picture.Size() <= 0) __builtin_trap();  // empty pictures are not offered
      picture.SetPosition(0);
      static_cast<void>(zan::GetGraphicFileType(picture));
      picture.SetPosition(0);
      static_cast<void>(zan::GetGraphicPixelSize(picture));
      return false;
    });
  });
  if (budget.Held() != 0) __builtin_trap();
  return 0;
}
