// zanpictors list / extract: what the core finds inside a file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "front/choice.h"
#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/hooks.h"
#include "meta/meta.h"
#include "platform/codecs.h"
#include "platform/system.h"

namespace zan::cli {

namespace {

const char kListHelp[] =
    "usage: zanpictors list FILE [-s WxH] [--json] [--ini FILE]\n"
    "\n"
    "Shows the file class that claimed FILE and one row per preview of every\n"
    "source the thumbnail pipeline tries, in its order: the claiming class's\n"
    "embedded previews in depth-first order, then an audio tag's picture, then\n"
    "a compound document's stored previews. Each row: index, owner (a node, or\n"
    "'audio tag' or 'document'), type, pixel size, byte count, orientation\n"
    "code, and '*' on the preview tried first for the box; then the work the\n"
    "class's parse spent and the allowance the file's size gives it.\n"
    "\n"
    "  -s WxH | -s N   the box used for the choice (default 256x256)\n"
    "  --json          print a JSON object {class, work, previews[...]}\n"
    "  --ini FILE      the settings file the module reads instead of the one\n"
    "                  beside it (SubIFDPreviews, MakerNotePreviews, MPFPreviews)\n";

const char kExtractHelp[] =
    "usage: zanpictors extract FILE -i N -o OUT [--ini FILE]\n"
    "\n"
    "Writes the bytes of preview N (as numbered by 'list', over every source)\n"
    "to OUT.\n"
    "  --ini FILE      the settings file the module reads, as for 'list'\n";

// Members are built in declaration order and destroyed in reverse: the tree goes before its
// budget, and the buffered stream before the file stream it reads.
struct Parsed {
  std::unique_ptr<TFileStream> file;
  std::unique_ptr<TzanBufferedStream> stream;
  const TzanMetaFileClass* cls = nullptr;
  std::unique_ptr<TzanBudget> budget;  // made before the tree, freed after it
  std::unique_ptr<TzanMetaFile> meta;
};

// Parses FILE with the registered file classes, as the pipeline does. A
// parse error leaves no tree (the pipeline would not use one either); a
// parse the budget stopped keeps what it found, as in the pipeline.
bool Parse(const std::string& path, int width, int height, Parsed& out, std::string& error) {
  LoadModule();
  try {
    out.file = std::make_unique<TFileStream>(path);
    out.stream = std::make_unique<TzanBufferedStream>(out.file.get(), false);
    // Null when no class claims the file; that still counts as success with no tree, so list
    // prints "(no file class)".
    out.cls = FindMetaFileClass(*out.stream);
    if (out.cls != nullptr) {
      // The same budget a request of the module has for this file.
      out.budget = std::make_unique<TzanBudget>(out.stream->Size());
      out.meta = out.cls->Create();
      out.meta->SetBudget(out.budget.get());
      out.meta->SetDefThumbnailSize({width, height});
      try {
        out.meta->LoadFromStream(*out.stream);
      } catch (const EOutOfResources& e) {
        // As in the pipeline: the parse stopped where the request's memory
        // or work ran out, and what it found stays.
        std::fprintf(stderr, "zanpictors: %s: parse stopped: %s\n", path.c_str(), e.what());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zanpictors: %s: parse error: %s\n", path.c_str(), e.what());
        out.meta.reset();
      }
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// One preview of one source, numbered as the pipeline meets it.
struct Preview {
  std::string owner;                 // node name, or the source's
  TzanMemoryStream* node = nullptr;  // a parsed node's bytes,
  std::vector<uint8_t> copy;         // or the bytes another source gave
  TSize size;
  int32_t orientation = 0;
  bool chosen = false;

  // node points into the parsed tree, so a Preview built from it is usable only while its Parsed
  // lives.
  const uint8_t* Data() const { return node != nullptr ? node->Memory() : copy.data(); }
  size_t Size() const { return node != nullptr ? static_cast<size_t>(node->Size()) : copy.size(); }
};

// The preview's kind as the sniffer names it, and "emf" for an enhanced
// metafile; a metafile's size (which the sniffer does not read) is the
// natural size its header gives.
std::string PreviewType(TStream& s, TSize& size) {
  // An empty sniffer result with " EMF" at offset 40, the EMF header's signature field, counts as
  // an enhanced metafile; a metafile's size is read only when none is known yet.
  std::string type = GetGraphicFileType(s);
  uint8_t head[44];
  s.SetPosition(0);
  if (type.empty() && s.Read(head, sizeof head) == int64_t(sizeof head) && std::memcmp(head + 40, " EMF", 4) == 0)
    type = "emf";
  if ((type == "wmf" || type == "emf") && size.cx == 0 && size.cy == 0) {
    s.SetPosition(0);
    int32_t w = 0, h = 0;
    if (MetafileSize(s, w, h)) size = {w, h};
  }
  return type;
}

// Reads the whole stream from its start, whatever its position; an empty stream gives an empty
// vector.
std::vector<uint8_t> RestOf(TStream& picture) {
  picture.SetPosition(0);
  const int64_t size = picture.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, size)));
  if (!bytes.empty()) picture.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

// Every source the pipeline tries (StreamPreview), in its order: the
// claiming class's previews, then an audio tag's picture, then a compound
// document's stored previews. Each later source gets a budget of its own
// for the file, as large as a request's: listing one source does not
// starve the next. The first one the pipeline would try for the box is
// marked.
std::vector<Preview> CollectPreviews(Parsed& parsed, const std::string& path, int width, int height,
                                     bool sniffSizes) {
  std::vector<Preview> out;
  if (parsed.meta) {
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*parsed.meta, sniffSizes);
    // The index of the first try, or -1 when sizes are not sniffed, so extract marks none.
    const int32_t best = sniffSizes ? FindBestThumbnail(previews, width, height, {}) : -1;
    for (size_t k = 0; k < previews.size(); ++k) {
      const TzanMetaObject& owner = *previews[k].owner;
      Preview p;
      p.owner = owner.FullName();
      p.node = owner.FThumbnailStream.get();
      p.size = previews[k].size;
      p.orientation = owner.FThumbnailRotateMirror;
      p.chosen = static_cast<int32_t>(k) == best;
      out.push_back(std::move(p));
    }
  }
  // The count of the class's own previews, used below to decide whether another source's first
  // picture is the one tried first.
  const size_t registered = out.size();
  const FormatHooks& hooks = Hooks();
  TStream& stream = *parsed.stream;
  const auto add = [&](const char* owner, TStream& picture) {
    Preview p;
    p.owner = owner;
    // The bytes are copied because each source's stream ends with its block below.
    p.copy = RestOf(picture);
    if (sniffSizes) {
      try {
        // A failed sniff leaves the size 0x0 instead of dropping the preview.
        TReadOnlyMemoryStream s(p.copy.data(), p.copy.size());
        p.size = GetGraphicPixelSize(s);
      } catch (const std::exception&) {
        p.size = {};
      }
    }
    out.push_back(std::move(p));
  };
  if (hooks.audioTagPicture != nullptr) {
    try {
      stream.SetPosition(0);
      TzanBudget budget(stream.Size());
      TzanMemoryStream picture;
      picture.SetBudget(&budget);
      if (hooks.audioTagPicture(stream, budget, picture)) add("audio tag", picture);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zanpictors: %s: audio tag: %s\n", path.c_str(), e.what());
    }
  }
  if (hooks.documentPreviews != nullptr) {
    try {
      stream.SetPosition(0);
      TzanBudget budget(stream.Size());
      hooks.documentPreviews(stream, budget, [&](TStream& picture) {
        add("document", picture);
        return false;  // on to the next one
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zanpictors: %s: document previews: %s\n", path.c_str(), e.what());
    }
  }
  // With no preview of the class, the pipeline's first picture is the next
  // source's first.
  if (sniffSizes && registered == 0 && !out.empty()) out.front().chosen = true;
  return out;
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  std::string path;
  int width = 256, height = 256;
  bool json = false;
  // Options and the file may come in any order; a second non-option argument is an error.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kListHelp, stdout);
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--ini") {
      std::string error;
      if (i + 1 >= args.size()) {
        std::fputs("zanpictors list: --ini needs a file\n", stderr);
        return 2;
      }
      if (!UseSettingsFile(args[i + 1], error)) {
        std::fprintf(stderr, "zanpictors list: %s: %s\n", args[i + 1].c_str(), error.c_str());
        return 2;
      }
      ++i;
    } else if (a == "-s") {
      if (i + 1 >= args.size() || !ParseBox(args[i + 1], width, height)) {
        std::fputs("zanpictors list: -s needs a box WxH or N\n", stderr);
        return 2;
      }
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zanpictors list: unknown option '%s' (try --help)\n", a.c_str());
      return 2;
    } else if (path.empty()) {
      path = a;
    } else {
      std::fputs("zanpictors list: one file at a time\n", stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs("zanpictors list: no input file (try --help)\n", stderr);
    return 2;
  }
  std::string error;
  Parsed parsed;
  // CheckReadable runs first, so a directory or FIFO is refused before Parse opens it.
  if (!CheckReadable(path, error) || !Parse(path, width, height, parsed, error)) {
    std::fprintf(stderr, "zanpictors list: %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }

  // Sizes are sniffed because both the size column and the chosen mark need them.
  std::vector<Preview> previews = CollectPreviews(parsed, path, width, height, true);
  std::vector<std::string> types;
  // PreviewType may write a metafile's size into p.size, hence the non-const loop.
  for (Preview& p : previews) {
    TReadOnlyMemoryStream s(p.Data(), p.Size());
    types.push_back(PreviewType(s, p.size));
  }

  const std::string cls = parsed.cls ? parsed.cls->ClassName() : "";
  // The work the parse spent, against the allowance of a request for the
  // file (a file no class claims spends none).
  const TzanWorkAllowance allowance =
      parsed.budget ? parsed.budget->Work() : TzanWorkAllowance::ForFileSize(parsed.stream->Size());
  const long long spent = static_cast<long long>(allowance.Spent());
  const long long limit = static_cast<long long>(allowance.Limit());
  if (json) {
    std::printf("{\"class\": %s, \"work\": {\"spent\": %lld, \"allowance\": %lld}, \"previews\": [",
                parsed.cls ? JsonString(cls).c_str() : "null", spent, limit);
    // Each object starts on a new line, after a comma from the second one on; the closing bracket
    // gets its own line only when something was printed.
    for (size_t i = 0; i < previews.size(); ++i) {
      const Preview& r = previews[i];
      std::printf(
          "%s\n  {\"index\": %zu, \"owner\": %s, \"type\": %s, \"width\": %d, \"height\": %d, \"bytes\": %zu, "
          "\"orientation\": %d, \"chosen\": %s}",
          i ? "," : "", i, JsonString(r.owner).c_str(), JsonString(types[i]).c_str(), r.size.cx, r.size.cy,
          r.Size(), r.orientation, r.chosen ? "true" : "false");
    }
    std::printf("%s]}\n", previews.empty() ? "" : "\n");
    return 0;
  }
  std::printf("%s: %s\n", path.c_str(), parsed.cls ? cls.c_str() : "(no file class)");
  const auto workLine = [&] { std::printf("work: %lld of %lld units\n", spent, limit); };
  if (previews.empty()) {
    std::printf("no embedded previews\n");
    workLine();
    return 0;
  }
  std::printf("%5s  %-40s %-4s %11s %9s %6s\n", "index", "owner", "type", "size", "bytes", "orient");
  for (size_t i = 0; i < previews.size(); ++i) {
    const Preview& r = previews[i];
    const std::string size = std::to_string(r.size.cx) + "x" + std::to_string(r.size.cy);
    std::printf("%5zu  %-40s %-4s %11s %9zu %6d %s\n", i, r.owner.c_str(), types[i].c_str(), size.c_str(),
                r.Size(), r.orientation, r.chosen ? "*" : "");
  }
  workLine();
  return 0;
}

int ExtractCommand(const std::vector<std::string>& args) {
  std::string path, output;
  // -1 means no index given, checked after the loop.
  long index = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kExtractHelp, stdout);
      return 0;
    } else if (a == "-i" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
      // The end check refuses trailing text such as "3x", and index < 0 refuses negatives.
      index = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != 0 || index < 0) {
        std::fprintf(stderr, "zanpictors extract: bad preview index '%s'\n", v.c_str());
        return 2;
      }
    } else if (a == "-o" && i + 1 < args.size()) {
      output = args[++i];
    } else if (a == "--ini") {
      std::string error;
      if (i + 1 >= args.size()) {
        std::fputs("zanpictors extract: --ini needs a file\n", stderr);
        return 2;
      }
      if (!UseSettingsFile(args[i + 1], error)) {
        std::fprintf(stderr, "zanpictors extract: %s: %s\n", args[i + 1].c_str(), error.c_str());
        return 2;
      }
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zanpictors extract: bad option '%s' (try --help)\n", a.c_str());
      return 2;
    } else if (path.empty()) {
      path = a;
    } else {
      std::fputs("zanpictors extract: one file at a time\n", stderr);
      return 2;
    }
  }
  if (path.empty() || output.empty() || index < 0) {
    std::fputs("zanpictors extract: need FILE, -i N and -o OUT (try --help)\n", stderr);
    return 2;
  }
  std::string error;
  Parsed parsed;
  if (!CheckReadable(path, error) || !Parse(path, 256, 256, parsed, error)) {
    std::fprintf(stderr, "zanpictors extract: %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  // Collected without sniffing, in the same source order as list, so index N is the same preview
  // list shows as N.
  const std::vector<Preview> previews = CollectPreviews(parsed, path, 256, 256, false);
  const auto count = static_cast<long>(previews.size());
  // A missing preview exits with 1, while usage and I/O errors exit with 2.
  if (index >= count) {
    std::fprintf(stderr, "zanpictors extract: %s: no preview %ld (the file has %ld)\n", path.c_str(), index, count);
    return 1;
  }
  const Preview& p = previews[static_cast<size_t>(index)];
  if (!WriteFile(output, p.Data(), p.Size(), error)) {
    std::fprintf(stderr, "zanpictors extract: %s: %s\n", output.c_str(), error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace zan::cli
