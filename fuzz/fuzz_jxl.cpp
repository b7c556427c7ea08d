// JPEG XL files: the container's boxes (codestream whole or in parts, Exif
// as a TIFF structure) and the bare codestream, parsed by their classes and
// then drawn through the whole pipeline, where libjxl decodes within the
// request's budget and work allowance. An input that starts with either
// signature is taken as it is; any other becomes, by its first byte, a bare
// codestream (after the two signature bytes), the body of a 'jxlc' box, or
// the boxes that follow the container's signature box.
#include <cstring>
#include <vector>

#include "front/pipeline.h"
#include "fuzz_common.h"
#include "isobmff/jxl_file.h"
#include "meta/jxl_header.h"
#include "platform/gdi.h"

namespace {

void Run(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream probe(data, size);
  const zan::TzanMetaFileClass* cls = zan::FindMetaFileClass(probe);
  zan::fuzz::ParseAndList(cls != nullptr ? *cls : zan::JxlFileClass(), data, size);
  // A small box (the 1/8 pass or the preview frame serve) and a large one
  // (the whole picture), through a file's buffered stream as hosts read it.
  for (const int32_t box : {48, 256}) {
    zan::TReadOnlyMemoryStream source(data, size);
    zan::TzanBufferedStream stream(&source, false);
    if (ZanHBITMAP bitmap = zan::StreamPreview(stream, box, box)) zanGdiDeleteObject(bitmap);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool codestream = size >= 2 && std::memcmp(data, zan::kJxlCodestreamSignature, 2) == 0;
  const bool container = size >= sizeof zan::kJxlContainerSignature &&
                         std::memcmp(data, zan::kJxlContainerSignature, sizeof zan::kJxlContainerSignature) == 0;
  if (codestream || container || size == 0) {
    Run(data, size);
    return 0;
  }
  std::vector<uint8_t> bytes;
  switch (data[0] % 3) {
    case 0:
      bytes.assign(zan::kJxlCodestreamSignature, zan::kJxlCodestreamSignature + 2);
      break;
    case 1: {
      bytes.assign(zan::kJxlContainerSignature, zan::kJxlContainerSignature + sizeof zan::kJxlContainerSignature);
      const uint32_t box = static_cast<uint32_t>(size - 1 + 8 + 2);
      const uint8_t header[10] = {uint8_t(box >> 24), uint8_t(box >> 16), uint8_t(box >> 8), uint8_t(box),
                                  'j', 'x', 'l', 'c', 0xFF, 0x0A};
      bytes.insert(bytes.end(), header, header + sizeof header);
      break;
    }
    default:
      bytes.assign(zan::kJxlContainerSignature, zan::kJxlContainerSignature + sizeof zan::kJxlContainerSignature);
      break;
  }
  bytes.insert(bytes.end(), data + 1, data + size);
  Run(bytes.data(), bytes.size());
  return 0;
}
