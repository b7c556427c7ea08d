// zanpictors thumb: the module driven exactly as a host drives it, for one
// file or a batch spread over worker processes; and zanpictors thumbnail,
// the desktop's thumbnailer entry.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "module/plugin_api.h"
#include "platform/codecs.h"
#include "platform/dynamic_library.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace zan::cli {

namespace {

const char kThumbHelp[] =
    "usage: zanpictors thumb FILE... [-s WxH | -s N] [-o OUT.png | -d OUTDIR] [-j N] [--png-level N]\n"
    "                        [--host-version 1|2] [--module PATH] [--ini FILE] [-v]\n"
    "\n"
    "Asks the plug-in module for a thumbnail of each FILE, the way a host file\n"
    "manager does, and writes it as PNG (RGBA when the bitmap carries alpha).\n"
    "\n"
    "  -s WxH | -s N        the box (default 256x256; N means NxN)\n"
    "  -o OUT.png           output file (one FILE only)\n"
    "  -d OUTDIR            output folder: OUTDIR/NAME.png for each FILE\n"
    "                       (default: NAME.png in the current folder)\n"
    "  -j N                 worker processes for a batch, each with its own copy\n"
    "                       of the module (default: one per processor)\n"
    "  --png-level N        PNG compression level, 0 (none) to 9 (smallest);\n"
    "                       default 1, the fastest: a Huffman code alone\n"
    "  --host-version V     the interface version the host announces (default 2:\n"
    "                       alpha accepted; 1: opaque on white)\n"
    "  --module PATH        the module to load (default: libzanpictors.so beside\n"
    "                       this program, or in ../lib/zanpictors)\n"
    "  --ini FILE           the settings file the module reads instead of the one\n"
    "                       beside it (handed over in the environment variable\n"
    "                       ZANPICTORS_INI)\n"
    "  -v                   print FILE, thumbnail size and milliseconds per file\n"
    "\n"
    "On a terminal a batch shows its progress on standard error.\n"
    "\n"
    "Exit status: 0 every file gave a thumbnail, 1 the module returned none for\n"
    "some file, 2 usage or I/O error.\n";

const char kThumbnailHelp[] =
    "usage: zanpictors thumbnail [-s N] [--ini FILE] [--module PATH] INPUT OUTPUT\n"
    "\n"
    "The desktop thumbnailer: writes a PNG of at most NxN pixels (default 256)\n"
    "of INPUT, a file name or a file:// URI, to OUTPUT, whatever its name.\n"
    "Nothing is written when the module has no thumbnail for INPUT.\n"
    "\n"
    "Exit status: 0 written, 1 no thumbnail, 2 usage or I/O error.\n";

// Used as thumb's --png-level default and, with no option to change it, by the thumbnail command.
constexpr int kDefaultPngLevel = 1;

// The module's exports and the GDI stand-in's, looked up by name.
struct Host {
  DynamicLibrary library;
  ListGetPreviewBitmapWProc getPreviewW = nullptr;
  ListSetDefaultParamsProc setDefaultParams = nullptr;
  decltype(&zanGdiGetObject) getObject = nullptr;
  decltype(&zanGdiGetDIBits32) getBits = nullptr;
  decltype(&zanGdiDeleteObject) deleteObject = nullptr;

  // Resolves all five exports by name and only then announces the host's interface version through
  // ListSetDefaultParams. It returns false with error set when the library does not open or any
  // export is missing; in that case the module never receives its parameters. Load must succeed
  // before any of the pointers is called.
  bool Load(const std::string& path, int hostVersion, std::string& error) {
    if (!library.Open(path)) {
      error = library.Error();
      return false;
    }
    getPreviewW = reinterpret_cast<ListGetPreviewBitmapWProc>(library.Symbol("ListGetPreviewBitmapW"));
    setDefaultParams = reinterpret_cast<ListSetDefaultParamsProc>(library.Symbol("ListSetDefaultParams"));
    getObject = reinterpret_cast<decltype(getObject)>(library.Symbol("zanGdiGetObject"));
    getBits = reinterpret_cast<decltype(getBits)>(library.Symbol("zanGdiGetDIBits32"));
    deleteObject = reinterpret_cast<decltype(deleteObject)>(library.Symbol("zanGdiDeleteObject"));
    if (!getPreviewW || !setDefaultParams || !getObject || !getBits || !deleteObject) {
      error = "not a plug-in module (missing exports)";
      return false;
    }
    // Zero-filled first, so every field except the size and the version pair is zero; size carries
    // the struct's own byte count.
    ListDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionLow = 0;
    params.PluginInterfaceVersionHi = hostVersion;
    setDefaultParams(&params);
    return true;
  }
};

// The module beside this program (the build tree), else where `make install`
// puts it.
std::string DefaultModulePath() {
  const std::string dir = DynamicLibrary::ExecutableDir();
  const std::string beside = dir + "/libzanpictors.so";
  // The error_code overload of exists reports problems through ec instead of throwing, so an
  // unreadable folder counts as a missing file.
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  const std::string installed = dir + "/../lib/zanpictors/libzanpictors.so";
  if (std::filesystem::exists(installed, ec)) return installed;
  // When neither path exists, the one beside the program is returned anyway, so the load error
  // that follows names it.
  return beside;
}

// Reads the bitmap back and encodes it as PNG: RGBA for a DIB section
// (it carries alpha), RGB for a device bitmap.
bool BitmapToPng(Host& host, ZanHBITMAP bmp, int pngLevel, TMemoryStream& png, int32_t& width, int32_t& height,
                 std::string& error) {
  ZanBitmapInfo info{};
  // A zero return from getObject or a bitmap with no width or height is an error, never an empty
  // PNG.
  if (host.getObject(bmp, &info) == 0 || info.width <= 0 || info.height <= 0) {
    error = "the module returned an invalid bitmap";
    return false;
  }
  // One 32-bit pixel per position, sized in size_t so that width times height is not multiplied in
  // int; the default 256x256 box needs 65536 entries.
  std::vector<uint32_t> pixels(size_t(info.width) * size_t(info.height));
  // Reads every row from row 0 in one call; fewer rows back than the height means the read failed.
  if (host.getBits(bmp, 0, info.height, pixels.data()) != info.height) {
    error = "cannot read the bitmap's pixels";
    return false;
  }
  width = info.width;
  height = info.height;
  // The alpha flag is true only for a DIB section, so a device bitmap is encoded without alpha.
  PngWriteArgb(png, pixels.data(), info.width, info.height, info.kind == ZAN_BITMAP_DIB_SECTION, pngLevel);
  return true;
}

// kPending is zero. ThumbCommand counts any slot still holding it at the end as a file the batch
// never finished.
enum Outcome : uint8_t { kPending = 0, kWritten, kNoThumbnail, kIoError };

// One file through the module into a PNG file.
Outcome MakeThumbnail(const char* who, Host& host, const std::string& file, int width, int height, int pngLevel,
                      const std::string& target, bool verbose) {
  const std::u16string wide = Utf8ToUtf16(file);
  const auto t0 = std::chrono::steady_clock::now();
  // Only this call is timed, so the milliseconds shown with -v leave out the PNG encoding and the
  // file write.
  ZanHBITMAP bmp = host.getPreviewW(wide.c_str(), width, height, nullptr, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (bmp == nullptr) {
    std::fprintf(stderr, "%s: %s: no thumbnail\n", who, file.c_str());
    return kNoThumbnail;
  }
  TMemoryStream png;
  std::string error;
  int32_t w = 0, h = 0;
  bool ok = false;
  // BitmapToPng may throw, for example when the pixel vector cannot be allocated. The bitmap must
  // still be deleted, so the exception is turned into an error message here.
  try {
    ok = BitmapToPng(host, bmp, pngLevel, png, w, h, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Runs on every path once the module has returned a bitmap, before the PNG is written, whether
  // or not the conversion worked.
  host.deleteObject(bmp);
  // A bitmap that cannot be read back counts as no thumbnail (exit 1), not as an I/O error.
  if (!ok) {
    std::fprintf(stderr, "%s: %s: %s\n", who, file.c_str(), error.c_str());
    return kNoThumbnail;
  }
  if (verbose) {
    // One write per line, so that workers' lines do not interleave.
    char line[64];
    std::snprintf(line, sizeof line, "\t%dx%d\t%.3f\n", w, h, ms);
    // The file name is joined here rather than through snprintf, because the 64-byte buffer holds
    // only the size and the time, e.g. "a.jpg\t256x192\t12.345\n".
    std::fputs((file + line).c_str(), stdout);
    std::fflush(stdout);
  }
  // Only a failed write gives kIoError, which in a batch stops every worker from taking new files.
  if (!WriteFile(target, png.Memory(), static_cast<size_t>(png.Size()), error)) {
    std::fprintf(stderr, "%s: %s: %s\n", who, target.c_str(), error.c_str());
    return kIoError;
  }
  return kWritten;
}

// What a batch's workers share: the next file to take, how many are done,
// and (after this header, one per file) each file's outcome.
struct BatchState {
  // fetch_add on next hands each file index to exactly one taker; done counts finished files for
  // the progress line.
  std::atomic<uint32_t> next;
  std::atomic<uint32_t> done;
  std::atomic<uint32_t> stop;  // 1: an I/O error ends the batch; 2: no module
};
// An atomic that is not lock-free may rely on a lock local to one process, and such a lock would
// not guard memory shared with other processes.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "workers share atomics across processes");

class Progress {
 public:
  // start_ is taken at construction, so the rate counts from when this object is made.
  Progress(size_t total, bool show) : total_(total), show_(show), start_(std::chrono::steady_clock::now()) {}
  void Update(size_t done) {
    if (!show_) return;
    const auto now = std::chrono::steady_clock::now();
    // Skips a redraw when the count has not changed since the last one, except at the total, which
    // always ends the line with a newline.
    if (done == shown_ && done != total_) return;
    const double s = std::chrono::duration<double>(now - start_).count();
    // For example, 50 of 200 files done 2 seconds after start prints "50/200 files, 25 files/s".
    // \r returns to the line's start, and the trailing spaces cover longer text left by an earlier
    // draw.
    std::fprintf(stderr, "\r%zu/%zu files, %.0f files/s  ", done, total_, s > 0 ? double(done) / s : 0.0);
    if (done == total_) std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = done;
  }
  bool Shown() const { return show_; }

 private:
  size_t total_;
  bool show_;
  // size_t(-1) equals no real count, so the first Update always draws, even with zero files done.
  size_t shown_ = size_t(-1);
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Parses the options and checks that every input is readable before any module is loaded. It then
// runs the files either in this process or across worker processes that share a BatchState, and
// folds the per-file outcomes into the exit status.
int ThumbCommand(const std::vector<std::string>& args, const char*) {
  std::vector<std::string> files;
  int width = 256, height = 256, hostVersion = 2, jobs = 0, pngLevel = kDefaultPngLevel;
  std::string output, outDir, modulePath, iniPath;
  bool verbose = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the option's value by advancing the loop index, so the value is not read again as a
    // file or an option. At the end of args it reports the problem and the caller returns 2.
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zanpictors thumb: %s needs a value\n", what);
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kThumbHelp, stdout);
      return 0;
    } else if (a == "-v") {
      verbose = true;
    } else if (a == "-s") {
      const std::string* v = value("-s");
      if (!v) return 2;
      if (!ParseBox(*v, width, height)) {
        std::fprintf(stderr, "zanpictors thumb: bad box '%s' (want WxH or N)\n", v->c_str());
        return 2;
      }
    } else if (a == "-o") {
      const std::string* v = value("-o");
      if (!v) return 2;
      output = *v;
    } else if (a == "-d") {
      const std::string* v = value("-d");
      if (!v) return 2;
      outDir = *v;
    } else if (a == "-j") {
      const std::string* v = value("-j");
      if (!v) return 2;
      // 0 is refused on the command line; it stays only as the default, meaning one worker per
      // processor.
      if (!ParseNumber(*v, 1, 256, jobs)) {
        std::fprintf(stderr, "zanpictors thumb: -j wants a number of workers from 1 to 256, not '%s'\n", v->c_str());
        return 2;
      }
    } else if (a == "--png-level") {
      const std::string* v = value("--png-level");
      if (!v) return 2;
      if (!ParseNumber(*v, 0, 9, pngLevel)) {
        std::fprintf(stderr, "zanpictors thumb: --png-level must be 0 to 9, not '%s'\n", v->c_str());
        return 2;
      }
    } else if (a == "--host-version") {
      const std::string* v = value("--host-version");
      if (!v) return 2;
      if (*v != "1" && *v != "2") {
        std::fprintf(stderr, "zanpictors thumb: --host-version must be 1 or 2, not '%s'\n", v->c_str());
        return 2;
      }
      hostVersion = std::stoi(*v);
    } else if (a == "--module") {
      const std::string* v = value("--module");
      if (!v) return 2;
      modulePath = *v;
    } else if (a == "--ini") {
      const std::string* v = value("--ini");
      if (!v) return 2;
      iniPath = *v;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "zanpictors thumb: unknown option '%s' (try --help)\n", a.c_str());
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fputs("zanpictors thumb: no input file (try --help)\n", stderr);
    return 2;
  }
  // -o names a single output, so it cannot serve two inputs and cannot be combined with an output
  // folder.
  if (!output.empty() && (files.size() > 1 || !outDir.empty())) {
    std::fputs("zanpictors thumb: -o takes one input file and excludes -d\n", stderr);
    return 2;
  }
  // All inputs are checked up front, so one unreadable file rejects the whole run with status 2
  // before anything is written.
  for (const std::string& f : files) {
    std::string error;
    if (!CheckReadable(f, error)) {
      std::fprintf(stderr, "zanpictors thumb: %s: %s\n", f.c_str(), error.c_str());
      return 2;
    }
  }
  if (!outDir.empty()) {
    std::error_code ec;
    // create_directories also makes missing parents and succeeds when the folder already exists.
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
      std::fprintf(stderr, "zanpictors thumb: %s: %s\n", outDir.c_str(), ec.message().c_str());
      return 2;
    }
  }

  std::string error;
  // Set before any Host loads the module, including the probe and the workers started below.
  if (!iniPath.empty() && !UseSettingsFile(iniPath, error)) {
    std::fprintf(stderr, "zanpictors thumb: %s: %s\n", iniPath.c_str(), error.c_str());
    return 2;
  }
  if (modulePath.empty()) modulePath = DefaultModulePath();
  if (jobs == 0) jobs = ProcessorCount();
  // Never more workers than files: with 8 processors and 3 files, jobs becomes 3. With one file it
  // becomes 1 and the file runs in this process.
  if (static_cast<size_t>(jobs) > files.size()) jobs = static_cast<int>(files.size());
  // Workers load their own copies; a module that cannot be loaded is found
  // here first, so that it makes one error line.
  if (jobs > 1) {
    // Loaded only to test the module and released at the end of this block; each worker loads its
    // own copy.
    Host probe;
    if (!probe.Load(modulePath, hostVersion, error)) {
      std::fprintf(stderr, "zanpictors thumb: %s: %s\n", modulePath.c_str(), error.c_str());
      return 2;
    }
  }

  std::vector<std::string> targets;
  targets.reserve(files.size());
  for (const std::string& f : files) {
    std::string target = output;
    if (target.empty()) {
      // The output name is the input's full file name plus ".png": "pics/a.jpg" becomes
      // "a.jpg.png", or "out/a.jpg.png" with -d out.
      const std::string stem = std::filesystem::path(f).filename().string() + ".png";
      target = outDir.empty() ? stem : (std::filesystem::path(outDir) / stem).string();
    }
    targets.push_back(target);
  }

  if (files.size() > 1) KeepFreedMemoryForReuse();
  // One block holds the BatchState header followed by one Outcome byte per file, so that the
  // workers and this process see the same counters and results.
  SharedMemory shared(sizeof(BatchState) + files.size() * sizeof(Outcome));
  auto* state = static_cast<BatchState*>(shared.Data());
  Outcome* outcome = reinterpret_cast<Outcome*>(state + 1);
  // A progress line is shown only for more than one file, and only when standard error is a
  // terminal.
  Progress progress(files.size(), files.size() > 1 && StderrIsTerminal());

  // Takes files one at a time until none is left: quick files never wait
  // behind slow ones.
  auto work = [&](bool showProgress) -> int {
    // Each call loads its own copy, so with workers every process has a separate module instance.
    Host host;
    std::string loadError;
    if (!host.Load(modulePath, hostVersion, loadError)) {
      std::fprintf(stderr, "zanpictors thumb: %s: %s\n", modulePath.c_str(), loadError.c_str());
      // Marks the batch as having no module, so the other workers stop taking files and the
      // command returns 2.
      state->stop = 2;
      return 1;
    }
    for (;;) {
      // Checked before each new file, so after an I/O error or a failed load no more files are
      // started; files already under way finish.
      if (state->stop.load() != 0) break;
      const uint32_t i = state->next.fetch_add(1);
      if (i >= files.size()) break;
      const Outcome o = MakeThumbnail("zanpictors thumb", host, files[i], width, height, pngLevel, targets[i], verbose);
      // Each slot is written only by the worker that took its index.
      outcome[i] = o;
      if (o == kIoError) state->stop.store(1);
      // done counts files finished in any process; the worker that finishes a file reports the new
      // total.
      const uint32_t done = state->done.fetch_add(1) + 1;
      if (showProgress) progress.Update(done);
    }
    return 0;
  };

  bool workersOk = true;
  if (jobs <= 1) {
    // A single job runs here, and this process draws the progress line itself after each file.
    work(true);
  } else {
    // Without a progress line the parent just waits for the workers; with
    // one it wakes often enough that the batch never waits long on a tick.
    std::function<void()> tick;
    // With a progress line the parent redraws from the shared done count on each tick; without
    // one, tick stays empty.
    if (progress.Shown()) tick = [&] { progress.Update(state->done.load()); };
    workersOk = RunWorkerProcesses(
        jobs, [&](int) { return work(false); }, tick, 20);
  }
  // A failed load gives status 2 whatever the other outcomes are.
  if (state->stop.load() == 2) return 2;  // no module
  // A worker failure reported by RunWorkerProcesses starts the status at 2.
  int status = workersOk ? 0 : 2;
  // Any I/O error or unfinished file gives 2; otherwise any missing thumbnail gives 1; otherwise
  // 0. Outcomes written, no thumbnail, written therefore give 1.
  for (size_t i = 0; i < files.size(); ++i) {
    switch (outcome[i]) {
      case kWritten:
        break;
      case kNoThumbnail:
        if (status == 0) status = 1;
        break;
      case kIoError:
      case kPending:  // the batch ended early
        status = 2;
        break;
    }
  }
  return status;
}

// A file:// URI to a path (percent-escapes decoded, "localhost" or an empty
// host only); anything else is taken as a path as it is. False for a URI of
// another scheme or host, or a broken escape.
bool UriToPath(const std::string& text, std::string& path) {
  const std::string scheme = "file://";
  if (text.rfind(scheme, 0) != 0) {
    if (text.find("://") != std::string::npos && text.find('/') > text.find("://")) return false;
    path = text;
    return true;
  }
  std::string rest = text.substr(scheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  const std::string host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return false;
  // The path keeps its leading slash.
  rest = rest.substr(slash);
  const size_t query = rest.find_first_of("?#");
  // The query or fragment is cut off before decoding, so an escaped "%3F" still decodes into a
  // literal question mark in the name.
  if (query != std::string::npos) rest.resize(query);
  path.clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Each escape needs two hex digits after the percent sign, so a "%2" at the end or a "%zz"
    // fails the whole URI.
    if (i + 2 >= rest.size() || hex(rest[i + 1]) < 0 || hex(rest[i + 2]) < 0) return false;
    const char c = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
    // An escaped zero byte rejects the URI.
    if (c == '\0') return false;
    path += c;
    i += 2;
  }
  return !path.empty();
}

// One input, one output, a square NxN box, host version 2 and the default PNG level, all in this
// process with no workers.
int ThumbnailCommand(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  int size = 256;
  std::string modulePath, iniPath;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zanpictors thumbnail: %s needs a value\n", what);
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kThumbnailHelp, stdout);
      return 0;
    } else if (a == "-s") {
      const std::string* v = value("-s");
      if (!v) return 2;
      if (!ParseNumber(*v, 1, 100000, size)) {
        std::fprintf(stderr, "zanpictors thumbnail: bad size '%s'\n", v->c_str());
        return 2;
      }
    } else if (a == "--module") {
      const std::string* v = value("--module");
      if (!v) return 2;
      modulePath = *v;
    } else if (a == "--ini") {
      const std::string* v = value("--ini");
      if (!v) return 2;
      iniPath = *v;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "zanpictors thumbnail: unknown option '%s' (try --help)\n", a.c_str());
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    std::fputs("zanpictors thumbnail: want INPUT and OUTPUT (try --help)\n", stderr);
    return 2;
  }
  std::string input;
  if (!UriToPath(positional[0], input)) {
    std::fprintf(stderr, "zanpictors thumbnail: %s: not a local file\n", positional[0].c_str());
    return 2;
  }
  std::string error;
  if (!CheckReadable(input, error)) {
    std::fprintf(stderr, "zanpictors thumbnail: %s: %s\n", input.c_str(), error.c_str());
    return 2;
  }
  if (!iniPath.empty() && !UseSettingsFile(iniPath, error)) {
    std::fprintf(stderr, "zanpictors thumbnail: %s: %s\n", iniPath.c_str(), error.c_str());
    return 2;
  }
  if (modulePath.empty()) modulePath = DefaultModulePath();
  Host host;
  if (!host.Load(modulePath, 2, error)) {
    std::fprintf(stderr, "zanpictors thumbnail: %s: %s\n", modulePath.c_str(), error.c_str());
    return 2;
  }
  // The output is written under whatever name it was given, not one derived from the input.
  switch (MakeThumbnail("zanpictors thumbnail", host, input, size, size, kDefaultPngLevel, positional[1], false)) {
    case kWritten:
      return 0;
    case kNoThumbnail:
      return 1;
    // kIoError, a failed write, is the only other outcome MakeThumbnail returns.
    default:
      return 2;
  }
}

}  // namespace zan::cli
