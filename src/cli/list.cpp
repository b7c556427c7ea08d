// zanpictors list / extract: what the core finds inside a file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "front/choice.h"
#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"
#include "platform/system.h"

namespace zan::cli {

namespace {

const char kListHelp[] =
    "usage: zanpictors list FILE [-s WxH] [--json] [--ini FILE]\n"
    "\n"
    "Shows the file class that claimed FILE and one row per embedded preview in\n"
    "depth-first order: index, owner node, type, pixel size, byte count,\n"
    "orientation code, and '*' on the preview tried first for the box; then\n"
    "the work the parse spent and the allowance the file's size gives it.\n"
    "\n"
    "  -s WxH | -s N   the box used for the choice (default 256x256)\n"
    "  --json          print a JSON object {class, work, previews[...]}\n"
    "  --ini FILE      the settings file the module reads instead of the one\n"
    "                  beside it (SubIFDPreviews, MakerNotePreviews, MPFPreviews)\n";

const char kExtractHelp[] =
    "usage: zanpictors extract FILE -i N -o OUT [--ini FILE]\n"
    "\n"
    "Writes the bytes of embedded preview N (as numbered by 'list') to OUT.\n"
    "  --ini FILE      the settings file the module reads, as for 'list'\n";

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

struct Row {
  int index;
  std::string owner, type;
  int32_t width, height;
  uint32_t bytes;
  int32_t orientation;
  bool chosen;
};

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  std::string path;
  int width = 256, height = 256;
  bool json = false;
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
  if (!CheckReadable(path, error) || !Parse(path, width, height, parsed, error)) {
    std::fprintf(stderr, "zanpictors list: %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }

  std::vector<Row> rows;
  if (parsed.meta) {
    // One walk numbers and sizes every preview, as the pipeline does.
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*parsed.meta);
    const int32_t best = FindBestThumbnail(previews, width, height, {});
    for (size_t k = 0; k < previews.size(); ++k) {
      const auto i = static_cast<int32_t>(k);
      const TzanMetaObject& owner = *previews[k].owner;
      TzanMemoryStream& bytes = *owner.FThumbnailStream;
      Row r{i, owner.FullName(), "", previews[k].size.cx, previews[k].size.cy,
            static_cast<uint32_t>(bytes.Size()), owner.FThumbnailRotateMirror, i == best};
      TReadOnlyMemoryStream s(bytes.Memory(), r.bytes);
      r.type = GetGraphicFileType(s);
      rows.push_back(r);
    }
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
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::printf(
          "%s\n  {\"index\": %d, \"owner\": %s, \"type\": %s, \"width\": %d, \"height\": %d, \"bytes\": %u, "
          "\"orientation\": %d, \"chosen\": %s}",
          i ? "," : "", r.index, JsonString(r.owner).c_str(), JsonString(r.type).c_str(), r.width, r.height,
          r.bytes, r.orientation, r.chosen ? "true" : "false");
    }
    std::printf("%s]}\n", rows.empty() ? "" : "\n");
    return 0;
  }
  std::printf("%s: %s\n", path.c_str(), parsed.cls ? cls.c_str() : "(no file class)");
  const auto workLine = [&] { std::printf("work: %lld of %lld units\n", spent, limit); };
  if (rows.empty()) {
    std::printf("no embedded previews\n");
    workLine();
    return 0;
  }
  std::printf("%5s  %-40s %-4s %11s %9s %6s\n", "index", "owner", "type", "size", "bytes", "orient");
  for (const Row& r : rows) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    std::printf("%5d  %-40s %-4s %11s %9u %6d %s\n", r.index, r.owner.c_str(), r.type.c_str(), size.c_str(),
                r.bytes, r.orientation, r.chosen ? "*" : "");
  }
  workLine();
  return 0;
}

int ExtractCommand(const std::vector<std::string>& args) {
  std::string path, output;
  long index = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kExtractHelp, stdout);
      return 0;
    } else if (a == "-i" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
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
  const std::vector<TzanThumbnailRef> previews =
      parsed.meta ? ListThumbnails(*parsed.meta, false) : std::vector<TzanThumbnailRef>{};
  const auto count = static_cast<long>(previews.size());
  if (index >= count) {
    std::fprintf(stderr, "zanpictors extract: %s: no preview %ld (the file has %ld)\n", path.c_str(), index, count);
    return 1;
  }
  TzanMemoryStream& bytes = *previews[static_cast<size_t>(index)].owner->FThumbnailStream;
  if (!WriteFile(output, bytes.Memory(), static_cast<size_t>(bytes.Size()), error)) {
    std::fprintf(stderr, "zanpictors extract: %s: %s\n", output.c_str(), error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace zan::cli
