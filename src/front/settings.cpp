/*
 * Reads INI text in chunks, splits it into lines at CR, LF or CR LF and files each key line under
 * the latest section, then answers lookups by case-insensitive name. ReadSettings pulls the
 * module's keys from section Main into a PictorSettings and brings each into its allowed range.
 * LoadSettings stores the result in a function-local static that stays process-wide. A
 * ScopedRequestSettings puts its own copy on a thread-local chain, and RequestSettings and
 * RequestAlpha read the innermost one before falling back to the process-wide values.
 */
#include "front/settings.h"

#include <algorithm>
#include <limits>

#include "platform/stream.h"
#include "platform/system.h"

namespace zan {

namespace {

constexpr char kSection[] = "Main";
// A line longer than this is no setting anyone wrote; it is skipped whole
// (cutting it could turn its beginning into a valid value) and keeps the
// reader's memory bounded.
constexpr size_t kMaxLine = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits text into lines at CR, LF or CR LF and hands each to add.
template <class Add>
class LineSplitter {
 public:
  // Its state outlives each Feed, so a line or a CR LF pair cut between two chunks is still
  // joined.
  explicit LineSplitter(Add add) : add_(add) {}
  void Feed(std::string_view chunk) {
    for (char c : chunk) {
      // The LF of a CR LF pair: the CR already ended the line, so "a\r\nb" gives two lines, not
      // three.
      if (c == '\n' && lastWasCr_) {
        lastWasCr_ = false;
        continue;
      }
      lastWasCr_ = c == '\r';
      if (c == '\r' || c == '\n') {
        Flush();
      } else if (line_.size() < kMaxLine) {
        line_ += c;
      } else {
        overlong_ = true;
      }
    }
  }
  void Flush() {
    // Flush runs at every break and once at the end, so a text ending in a break hands over a last
    // empty line, which AddLine ignores.
    if (!overlong_) add_(std::string_view(line_));
    line_.clear();
    overlong_ = false;
  }

 private:
  Add add_;
  std::string line_;
  bool overlong_ = false;
  bool lastWasCr_ = false;
};

}  // namespace

// ---- INI reader ---------------------------------------------------------------

TzanIniFile::TzanIniFile(const std::string& fileName) {
  // An empty name reads as an empty file without trying to open one.
  if (fileName.empty()) return;
  try {
    TFileStream file(fileName);
    LineSplitter split([this](std::string_view line) { AddLine(line); });
    std::string chunk(64 * 1024, '\0');
    bool first = true;
    for (;;) {
      const int64_t n = file.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (n <= 0) break;
      std::string_view view(chunk.data(), static_cast<size_t>(n));
      // A UTF-8 byte-order mark is not part of the first line.
      if (first && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
      first = false;
      split.Feed(view);
    }
    // The last line has no break after it and is handed over only here.
    split.Flush();
  } catch (...) {
    // Unreadable: whatever was read stands; an unopened file reads as empty.
  }
}

TzanIniFile TzanIniFile::FromText(std::string_view text) {
  TzanIniFile ini;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  LineSplitter split([&ini](std::string_view line) { ini.AddLine(line); });
  split.Feed(text);
  split.Flush();
  return ini;
}

void TzanIniFile::AddLine(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return;
  if (line.front() == '[') {
    // The name is everything between the '[' and the last ']': "[a]b] x" names section "a]b". A
    // '[' line without any ']' falls through and is read as a key line.
    const size_t close = line.rfind(']');
    if (close != std::string_view::npos) {
      sections_.push_back(Section{std::string(line.substr(1, close - 1)), {}});
      return;
    }
  }
  if (sections_.empty()) return;  // keys before the first section belong nowhere
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  sections_.back().keys.emplace_back(std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))));
}

std::optional<std::string> TzanIniFile::ReadString(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_) {
    if (!SameName(s.name, section)) continue;
    // Only the first section of the name is searched.
    for (const auto& [name, value] : s.keys) {
      if (!SameName(name, key)) continue;
      // Quotes are dropped only when both ends hold the same kind: 'a' gives a, while 'a" stays as
      // it is.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
      return value;
    }
    // A missing key ends the search even when a later section has the same name.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int32_t> TzanIniFile::ParseInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  // "0x" needs a digit after it; otherwise the text falls to the decimal branch and fails there on
  // 'x'.
  if (!text.empty() && (text.front() == '$' || (text.size() > 2 && text[0] == '0' && AsciiLower(text[1]) == 'x'))) {
    // Hexadecimal: at most 32 bits, read as a signed 32-bit pattern.
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
      if (value > 0xFFFFFFFFll) return std::nullopt;
    }
    // The 32 bits are taken as a signed pattern before the sign applies: 0xFFFFFFFF gives -1, and
    // -0x10 gives -16.
    value = static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int32_t>(negative ? -value : value);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The limit allows 2147483648 so that -2147483648 can be parsed; the check after the sign
    // rejects 2147483648 as a positive value.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t TzanIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  const std::optional<std::string> text = ReadString(section, key);
  if (!text) return defaultValue;
  // A malformed value falls back to the default, just as a missing one does.
  return ParseInteger(*text).value_or(defaultValue);
}

// ---- settings -------------------------------------------------------------------

std::string SettingsFileName(const std::string& modulePath) {
  if (modulePath.empty()) return {};
  // The extension is what follows the last dot of the last path component.
  const size_t slash = modulePath.find_last_of("/\\");
  const size_t dot = modulePath.rfind('.');
  // Only a dot after the last slash starts an extension: "/x.d/lib" gives "/x.d/lib.ini".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? modulePath.substr(0, dot) : modulePath) + ".ini";
}

std::string SettingsFilePath() {
  const std::optional<std::string> named = EnvironmentValue(kSettingsFileVariable);
  if (named && !named->empty()) return *named;
  return SettingsFileName(ModulePath());
}

PictorSettings ReadSettings(const std::string& iniFileName) {
  PictorSettings settings;
  try {
    const TzanIniFile ini(iniFileName);
    settings.MaxCacheItem = ini.ReadInteger(kSection, "MaxCacheItem", settings.MaxCacheItem);
    settings.MinCreateTime = ini.ReadInteger(kSection, "MinCreateTime", settings.MinCreateTime);
    // These switches turn on only for exactly 1, so 2 or -1 leave them off, while
    // AvoidEnlargingPreviews takes any non-zero value.
    settings.SubIFDPreviews = ini.ReadInteger(kSection, "SubIFDPreviews", 0) == 1 ? 1 : 0;
    settings.MakerNotePreviews = ini.ReadInteger(kSection, "MakerNotePreviews", 0) == 1 ? 1 : 0;
    settings.AvoidEnlargingPreviews = ini.ReadInteger(kSection, "AvoidEnlargingPreviews", 0) != 0;
    settings.MPFPreviews = ini.ReadInteger(kSection, "MPFPreviews", 0) == 1 ? 1 : 0;
    settings.DecodeThreads = std::clamp(ini.ReadInteger(kSection, "DecodeThreads", 1), -1, 64);
    // The clamp keeps -1 so that every negative value ends as 1: 100 gives 64, and -5 gives -1 and
    // then 1.
    if (settings.DecodeThreads < 0) settings.DecodeThreads = 1;
    settings.ProgressiveFromDC = ini.ReadInteger(kSection, "ProgressiveFromDC", 0) == 1 ? 1 : 0;
    settings.ID3v22Pictures = ini.ReadInteger(kSection, "ID3v22Pictures", 0) == 1 ? 1 : 0;
    settings.FrontCoverFirst = ini.ReadInteger(kSection, "FrontCoverFirst", 0) == 1 ? 1 : 0;
  } catch (...) {
    return PictorSettings{};
  }
  // The wait compares and sleeps with the setting as an unsigned number;
  // a negative value would mean a wait of weeks, so it means no wait.
  settings.MinCreateTime = std::max(settings.MinCreateTime, 0);
  return settings;
}

PictorSettings& Settings() {
  static PictorSettings settings;
  return settings;
}

namespace {

// The innermost live scope of this thread. Each scope links to the one it hid, so scopes on a
// thread must end in the reverse order of their making.
thread_local const ScopedRequestSettings* t_requestSettings = nullptr;

ParseOptions ParseOptionsOf(const PictorSettings& settings) {
  return ParseOptions{settings.SubIFDPreviews == 1, settings.MakerNotePreviews == 1, settings.MPFPreviews == 1,
                      settings.ID3v22Pictures == 1, settings.FrontCoverFirst == 1};
}

}  // namespace

ScopedRequestSettings::ScopedRequestSettings(const PictorSettings& settings, bool alpha)
    : settings_(settings), alpha_(alpha), parse_(ParseOptionsOf(settings)), saved_(t_requestSettings) {
  t_requestSettings = this;
}

// Restoring the saved pointer, rather than clearing it, gives the outer scope back when a nested
// request ends.
ScopedRequestSettings::~ScopedRequestSettings() { t_requestSettings = saved_; }

const PictorSettings& RequestSettings() {
  return t_requestSettings != nullptr ? t_requestSettings->settings_ : Settings();
}

std::optional<bool> RequestAlpha() {
  if (t_requestSettings == nullptr) return std::nullopt;
  return t_requestSettings->alpha_;
}

void LoadSettings() {
  try {
    Settings() = ReadSettings(SettingsFilePath());
  } catch (...) {
    Settings() = PictorSettings{};
  }
}

}  // namespace zan
