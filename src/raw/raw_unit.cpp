/*
 * Registers the file classes of six raw formats so that RegisterMetaFileClass makes each known.
 */
#include "raw/raw_files.h"

namespace zan {

void RegisterRawUnit() {
  RegisterMetaFileClass(RafFileClass());
  RegisterMetaFileClass(Rw2FileClass());
  RegisterMetaFileClass(OrfFileClass());
  RegisterMetaFileClass(CrwFileClass());
  RegisterMetaFileClass(MrwFileClass());
  RegisterMetaFileClass(X3fFileClass());
}

}  // namespace zan
