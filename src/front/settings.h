// The module's settings and the INI reader they are read with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/hooks.h"

namespace zan {

// An INI file read with the Windows profile-file rules: section and key names
// are compared without regard to ASCII letter case; the first section of a
// name and the first key of a name in it count; lines starting with ';' or
// '#', blank lines, lines without '=' and keys before the first section are
// ignored; blanks around names and values are dropped and a value wrapped in
// a pair of double or single quotes loses them. A missing or unreadable file
// reads as empty.
class TzanIniFile {
 public:
  TzanIniFile() = default;
  // Reads the file; never raises.
  explicit TzanIniFile(const std::string& fileName);
  // The same rules over text held in memory.
  static TzanIniFile FromText(std::string_view text);

  // The value of the key, or nothing when the section or key is absent.
  std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
  // The value as a 32-bit integer (decimal, or hexadecimal after "0x" or
  // "$", optionally signed); the default when the key is absent or its value
  // is not such an integer.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;

  // Parses one integer value by the rule above.
  static std::optional<int32_t> ParseInteger(std::string_view text);

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  void AddLine(std::string_view line);

  std::vector<Section> sections_;
};

// The settings, process-wide, read once when the module loads.
struct PictorSettings {
  // Largest number of cached thumbnails (0 or less keeps none).
  int32_t MaxCacheItem = 100;
  // Minimum time in milliseconds that a call which makes a thumbnail takes;
  // a negative setting counts as 0.
  int32_t MinCreateTime = 0;
  // 1: TIFF structures offer the previews of their sub-directories (tag
  // 330), as raw files keep their large ones there; 0 (and anything else):
  // only the directory chain is read.
  int32_t SubIFDPreviews = 0;
  // 1: TIFF structures also read the EXIF sub-directory (tag 34665) of
  // their directories for its maker note (tag 37500), where cameras keep
  // previews larger than the EXIF thumbnail; 0 (and anything else): maker
  // notes are parsed only where they stand in the directory chain.
  int32_t MakerNotePreviews = 0;
  // "AvoidEnlargingPreviews": when not 0, an embedded preview smaller than
  // the box is not enlarged into it. The smallest preview that covers the
  // box is used; when none does, the picture itself is decoded; only when
  // that fails too is the largest preview enlarged. For desktops, which ask
  // for large thumbnails. Off by default.
  bool AvoidEnlargingPreviews = false;
  // 1: JPEG files offer the large thumbnails of their Multi-Picture Format
  // index (APP2 "MPF"), which cameras store after the main picture; 0 (and
  // anything else): that index is not read.
  int32_t MPFPreviews = 0;
  // The threads one JPEG decode at 1/8 scale may use: 1 the calling thread
  // alone (the module's own design: hosts call it on their UI thread), 0
  // one per processor, n at most n (up to 64); a negative value counts as 1.
  int32_t DecodeThreads = 1;
  // 1: a progressive JPEG whose chroma is sampled at half the luma's rate
  // both ways (4:2:0) is built from its DC scans at 1/8 scale too, its
  // colour edges a little softer than libjpeg's picture; 0 (and anything
  // else): such files are decoded by libjpeg. Other progressive files are
  // built from their DC scans either way, which gives libjpeg's picture.
  int32_t ProgressiveFromDC = 0;
  // 1: the attached pictures (PIC frames) of version 2.2 ID3 tags, as
  // iTunes 10 wrote them, are shown too; 0 (and anything else): only those
  // of version 3 and 4 tags.
  int32_t ID3v22Pictures = 0;
  // 1: audio files whose tags today give their first attached picture
  // (version 3 and 4 ID3 tags, and MP3 files that also keep an APEv2 tag)
  // give their front cover (picture type 3) first; 0 (and anything else):
  // their first picture. Other audio files give their front cover first
  // either way.
  int32_t FrontCoverFirst = 0;
};

// Names a settings file to read instead of the one beside the module (the
// command-line tool sets it for --ini). Empty counts as unset.
inline constexpr char kSettingsFileVariable[] = "ZANPICTORS_INI";

// The module's path with its extension replaced by ".ini"
// (/x/libzanpictors.so -> /x/libzanpictors.ini); empty for an empty path.
std::string SettingsFileName(const std::string& modulePath);
// The file LoadSettings reads: the one the environment names, else the one
// beside the module.
std::string SettingsFilePath();
// Reads "MaxCacheItem", "MinCreateTime", "SubIFDPreviews", "MakerNotePreviews",
// "AvoidEnlargingPreviews", "MPFPreviews", "DecodeThreads",
// "ProgressiveFromDC", "ID3v22Pictures" and "FrontCoverFirst" from section
// "Main" of the file;
// defaults for whatever is missing or not an integer. Never raises.
PictorSettings ReadSettings(const std::string& iniFileName);

// The process-wide settings (defaults until LoadSettings runs). Written
// only while the module loads; requests read them through RequestSettings.
PictorSettings& Settings();

// The settings of the calling thread's request: those of the innermost
// ScopedRequestSettings alive on the thread, else the process-wide ones.
const PictorSettings& RequestSettings();
// Whether the calling thread's request makes bitmaps with alpha, when its
// scope says; nothing means the host's interface version decides.
std::optional<bool> RequestAlpha();

// Gives the calling thread's requests their own settings while it lives
// (those the parsers read included), without touching the process-wide
// ones: the library's C interface runs each call under one, so calls on
// different threads with different settings run at once.
class ScopedRequestSettings {
 public:
  ScopedRequestSettings(const PictorSettings& settings, bool alpha);
  ~ScopedRequestSettings();
  ScopedRequestSettings(const ScopedRequestSettings&) = delete;
  ScopedRequestSettings& operator=(const ScopedRequestSettings&) = delete;

 private:
  PictorSettings settings_;
  bool alpha_;
  ScopedParseOptions parse_;
  const ScopedRequestSettings* saved_;
  friend const PictorSettings& RequestSettings();
  friend std::optional<bool> RequestAlpha();
};
// Reads the settings file into Settings(). Never raises.
void LoadSettings();

}  // namespace zan
