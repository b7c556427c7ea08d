// What the fuzz targets share: the module set up once, the rule for
// exceptions, a parse of the input by one file class, and a walk over the
// previews the tree lists (count, owner, sniffed size, bytes, orientation),
// as the choice of a preview does before anything is decoded.
//
// Exceptions. The core raises zan::Exception and its descendants on purpose
// for bad input (short reads, malformed structures, and the budget's and
// work allowance's refusals, EOutOfResources). Any other exception is a
// fault: std::out_of_range from a bounds-checked accessor, std::length_error
// from a container asked for an absurd size, a std::bad_alloc the budget did
// not refuse first, a logic error. Many parsers end a damaged part with a
// catch-all and go on, which would hide such a fault from every caller, so
// every throw is inspected where it is raised: one of another kind stops
// the process, and libFuzzer reports it with the stack of the throw. The
// targets themselves catch only zan::Exception (Expected below).
//
// Each target is a single translation unit that includes this header once,
// which is what lets it define the throw hook here.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <typeinfo>

#include "front/decode.h"
#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"
#include "platform/stream.h"

// Every C++ throw of the process passes through here (the executable's
// definition comes before the C++ runtime's), including those raised inside
// the standard library. A thrown object that a handler for zan::Exception
// would not catch is reported; others go on to the runtime's own __cxa_throw.
// (__do_catch is the C++ runtime's own test of whether a handler of one type
// catches an object of another, base classes included.) The hook has default
// visibility so that the runtime's own throws, from inside the standard
// library, bind to it too.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  void* adjusted = object;
  if (type == nullptr || !typeid(zan::Exception).__do_catch(type, &adjusted, 1)) {
    std::fprintf(stderr, "==fuzz== unexpected exception of type %s (only zan::Exception is raised for bad input)\n",
                 type != nullptr ? type->name() : "?");
    __builtin_trap();
  }
  if (next == nullptr) __builtin_trap();
  next(object, type, destroy);
  __builtin_unreachable();
}

namespace zan::fuzz {

inline void Initialize() { LoadModule(); }

// Runs f, catching what the core raises on purpose for bad input and nothing
// else. Returns whether f ended without an exception.
template <class F>
bool Expected(F&& f) {
  try {
    f();
    return true;
  } catch (const zan::Exception&) {
    return false;
  }
}

// Every preview of the tree, listed once as the choice lists them.
inline void ListPreviews(TzanMetaObject& root) {
  for (const TzanThumbnailRef& ref : ListThumbnails(root)) {
    const TzanMetaObject* owner = ref.owner;
    if (owner == nullptr || !owner->HasOwnThumbnail() || owner->FThumbnailStream->Memory() == nullptr ||
        ref.size.cx < 0 || ref.size.cy < 0)
      __builtin_trap();
    static_cast<void>(owner->FThumbnailRotateMirror);
  }
  // What the tree holds, and the work it took, stay within the request's
  // budget.
  if (const TzanBudget* budget = root.Budget();
      budget != nullptr && (budget->Peak() > budget->Limit() || budget->Work().Spent() > budget->Work().Limit()))
    __builtin_trap();
}

// Parses the bytes with one file class and lists the previews; a parse
// error is an answer like any other (the tree read so far is still listed).
inline void ParseAndList(const TzanMetaFileClass& cls, const uint8_t* data, size_t size) {
  TReadOnlyMemoryStream source(data, size);
  TzanBufferedStream stream(&source, false);
  std::unique_ptr<TzanMetaFile> file = cls.Create();
  file->SetDefThumbnailSize({160, 120});
  Expected([&] { file->LoadFromStream(stream); });
  Expected([&] { ListPreviews(*file); });
}

// Parses the bytes with the class among `classes` that claims them, or, for
// bytes none claims, with the class the first byte names (the classes' own
// checks then meet the mutations); lists the previews and decodes the first
// two into a small box within the request's budget, as the choice would try
// them.
inline void ParseOneOfAndDecode(const TzanMetaFileClass* const* classes, size_t count, const uint8_t* data,
                                size_t size) {
  TReadOnlyMemoryStream source(data, size);
  TzanBufferedStream stream(&source, false);
  const TzanMetaFileClass* cls = nullptr;
  for (size_t i = 0; i < count && cls == nullptr; ++i) {
    Expected([&] {
      stream.SetPosition(0);
      if (classes[i]->IsFile(stream)) cls = classes[i];
    });
  }
  if (cls == nullptr) cls = classes[size > 0 ? data[0] % count : 0];
  stream.SetPosition(0);
  TzanBudget budget{int64_t(size)};
  std::unique_ptr<TzanMetaFile> parsed = cls->Create();
  parsed->SetBudget(&budget);
  Expected([&] { parsed->LoadFromStream(stream); });
  ListPreviews(*parsed);
  int tried = 0;
  for (const TzanThumbnailRef& ref : ListThumbnails(*parsed)) {
    if (++tried > 2) break;
    TzanMemoryStream& bytes = *ref.owner->FThumbnailStream;
    TReadOnlyMemoryStream preview(bytes.Memory(), size_t(bytes.Size()));
    ZanHBITMAP bitmap = StreamToThumbnail(preview, 32, 32, ref.owner->FThumbnailRotateMirror, true, &budget);
    if (bitmap != nullptr) zanGdiDeleteObject(bitmap);
  }
  if (budget.Peak() > budget.Limit()) __builtin_trap();
}

}  // namespace zan::fuzz
