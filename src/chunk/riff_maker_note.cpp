// The maker note of a camera-block JUNK chunk ("mnrt" block).
#include "chunk/riff_camera.h"

namespace zan {

TzanMetaObject* LoadRiconMakerNote(TzanRIFFFileJUNKRiconChunkMakerNoteBlock&, TzanMemoryStream&, int64_t) {
  // No maker-note reader is linked into this build: the block keeps its
  // body in FData and offers no preview of its own.
  return nullptr;
}

}  // namespace zan
