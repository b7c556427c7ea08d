// The settings file: where it is, and how it is read.
#include "front/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/cache.h"
#include "meta/hooks.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace zan {
namespace {

// Copies each char of the text byte for byte, so escapes such as the byte-order mark reach the
// file unchanged.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each case is written to a file, read back through ReadSettings, and its MaxCacheItem and
// MinCreateTime are compared; 100 and 0 are the defaults whenever a key is missing or its value is
// rejected.
TEST(Settings, ReadWithTheProfileFileRules) {
  struct Case {
    std::string text;
    int32_t maxCacheItem;
    int32_t minCreateTime;
    const char* what;
  };
  // Worked cases: 2147483648 is one past INT32_MAX and is rejected; "5 ; five" is rejected because
  // text follows the number; '0x20' loses its quotes and gives 32; $1F gives 31; a MinCreateTime
  // of -20 becomes 0 while a MaxCacheItem of -1 stays -1; the 70000-blank line is dropped, yet the
  // MinCreateTime=3 after it is still read.
  const Case cases[] = {
      {"", 100, 0, "empty file: defaults"},
      {"[Main]\nMaxCacheItem=5\nMinCreateTime=250\n", 5, 250, "plain"},
      {"[mAIN]\r\n  maxcacheitem =\t7 \r\nMINCREATETIME=30\r\n", 7, 30, "case, blanks, CR LF"},
      {"\xEF\xBB\xBF[Main]\rMaxCacheItem=6\rMinCreateTime=7", 6, 7, "byte-order mark, CR only, no last newline"},
      {"[Main]\nMaxCacheItem=abc\nMinCreateTime=12ms\n", 100, 0, "not integers"},
      {"[Main]\nMaxCacheItem=\nMinCreateTime\n", 100, 0, "empty value, no '='"},
      {"[Main]\nMaxCacheItem=2147483648\nMinCreateTime=5 ; five\n", 100, 0, "out of range, text after the number"},
      {"; note\n# note\n\n[Main]\n;MaxCacheItem=3\n#MinCreateTime=9\n\t\nMaxCacheItem=4\n", 4, 0, "comments"},
      {"MaxCacheItem=3\n[Other]\nMaxCacheItem=2\nMinCreateTime=1\n[Main]\nMinCreateTime=8\n", 100, 8,
       "keys outside section Main"},
      {"[Main]\nMaxCacheItem=9\nMaxCacheItem=10\n[Main]\nMinCreateTime=11\n", 9, 0,
       "the first key in the first section of the name"},
      {"[Main]\nMaxCacheItem=\"12\"\nMinCreateTime='0x20'\n", 12, 32, "quotes, hexadecimal"},
      {"[Main]\nMaxCacheItem=$1F\nMinCreateTime=-20\n", 31, 0, "hexadecimal, negative time counts as 0"},
      {"[Main]\nMaxCacheItem=-1\nMinCreateTime=+15\n", -1, 15, "signs"},
      {"[Main]\nMaxCacheItem=5" + std::string(70000, ' ') + "x\nMinCreateTime=3\n", 100, 3,
       "an overlong line is skipped whole"},
  };
  // One directory serves every case; each case overwrites the same z.ini.
  test::TempDir dir;
  for (const Case& c : cases) {
    const PictorSettings s = ReadSettings(dir.Write("z.ini", Bytes(c.text)));
    EXPECT_EQ(s.MaxCacheItem, c.maxCacheItem) << c.what;
    EXPECT_EQ(s.MinCreateTime, c.minCreateTime) << c.what;
    // The same rules over text in memory.
    EXPECT_EQ(TzanIniFile::FromText(c.text).ReadInteger("main", "MAXCACHEITEM", 100), c.maxCacheItem) << c.what;
  }

  // A file that does not exist, a name with no file part, and an empty path all fall back to the
  // defaults rather than failing.
  for (const std::string& missing : {dir.Path("none.ini"), dir.Path(""), std::string()}) {
    const PictorSettings s = ReadSettings(missing);
    EXPECT_EQ(s.MaxCacheItem, 100) << missing;
    EXPECT_EQ(s.MinCreateTime, 0) << missing;
  }
}

// SubIFDPreviews and MakerNotePreviews: each is on only at 1, and neither
// turns the other on.
TEST(Settings, PreviewSettingsAreOnOnlyAtOne) {
  test::TempDir dir;
  struct Case {
    const char* text;
    int32_t subIFD, makerNote;
  };
  // "0x1" counts as 1 because the value is parsed as an integer, while "1 ; on" is rejected as in
  // the test above. A key in a second [Main] section is ignored, so the last case leaves
  // SubIFDPreviews at 0.
  const Case cases[] = {
      {"[Main]\nMaxCacheItem=5\n", 0, 0},
      {"[Main]\nSubIFDPreviews=1\n", 1, 0},
      {"[main]\nsubifdpreviews = 1\n", 1, 0},
      {"[Main]\nSubIFDPreviews=0\n", 0, 0},
      {"[Main]\nSubIFDPreviews=2\n", 0, 0},
      {"[Main]\nSubIFDPreviews=yes\n", 0, 0},
      {"[Other]\nSubIFDPreviews=1\n", 0, 0},
      {"[Main]\nMakerNotePreviews=1\n", 0, 1},
      {"[MAIN]\r\n  makernotepreviews\t= '1' \r\n", 0, 1},
      {"[Main]\nMakerNotePreviews=0x1\n", 0, 1},
      {"[Main]\nMakerNotePreviews=0\n", 0, 0},
      {"[Main]\nMakerNotePreviews=-1\n", 0, 0},
      {"[Main]\nMakerNotePreviews=on\n", 0, 0},
      {"[Main]\nMakerNotePreviews=1 ; on\n", 0, 0},
      {"[Other]\nMakerNotePreviews=1\n[Main]\n", 0, 0},
      {"[Main]\nMakerNotePreviews=1\nSubIFDPreviews=1\n", 1, 1},
      {"[Main]\nMakerNotePreviews=1\n[Main]\nSubIFDPreviews=1\n", 0, 1},
  };
  // Every case rewrites the same z.ini in one directory.
  for (const Case& c : cases) {
    const PictorSettings s = ReadSettings(dir.Write("z.ini", Bytes(c.text)));
    EXPECT_EQ(s.SubIFDPreviews, c.subIFD) << c.text;
    EXPECT_EQ(s.MakerNotePreviews, c.makerNote) << c.text;
  }
}

// The module, when it loads, hands the two settings to the TIFF reader.
TEST(Settings, PreviewSettingsReachTheReaderWhenTheModuleLoads) {
  // The environment variable and the hooks are both changed by the loop, so they are saved here
  // and restored at the end.
  const std::optional<std::string> saved = EnvironmentValue(kSettingsFileVariable);
  const FormatHooks savedHooks = Hooks();
  test::TempDir dir;
  struct Case {
    const char* text;
    bool subIFD, makerNote;
  };
  for (const Case& c : {Case{"[Main]\nSubIFDPreviews=1\n", true, false}, Case{"[Main]\nMakerNotePreviews=1\n", false, true},
                        Case{"[Main]\nSubIFDPreviews=1\nMakerNotePreviews=1\n", true, true},
                        Case{"[Main]\n", false, false}}) {
    // Each hook is first set to the opposite of its expected value, so a load that left the hooks
    // untouched could not pass.
    Hooks().subIFDPreviews = !c.subIFD;
    Hooks().makerNotePreviews = !c.makerNote;
    // RegisterCacheUnit reads the file named by this variable and copies the two preview settings
    // into the hooks.
    SetEnvironmentValue(kSettingsFileVariable, dir.Write("module.ini", Bytes(c.text)));
    RegisterCacheUnit();
    EXPECT_EQ(Hooks().subIFDPreviews, c.subIFD) << c.text;
    EXPECT_EQ(Hooks().makerNotePreviews, c.makerNote) << c.text;
  }
  // If the variable was unset before the test, it is unset again rather than set to an empty
  // value.
  if (saved) {
    SetEnvironmentValue(kSettingsFileVariable, *saved);
  } else {
    UnsetEnvironmentValue(kSettingsFileVariable);
  }
  // Registering again makes the module's state follow the restored environment. The hooks are
  // copied back afterwards because this call rewrites them from that file.
  RegisterCacheUnit();
  Hooks() = savedHooks;
}

// The same write-then-read loop as above, covering the JPEG keys.
TEST(Settings, JpegSettings) {
  // MPFPreviews and ProgressiveFromDC are on only at 1; DecodeThreads is a
  // count (0: one per processor), negative values counting as 1 and large
  // ones as 64.
  struct Case {
    const char* text;
    int32_t mpf, threads, progressive;
  };
  // Worked cases: a missing DecodeThreads gives 1, and so does "many". 0 stays 0, -3 becomes 1,
  // and 100000 is capped at 64. An MPFPreviews value of 2 and a ProgressiveFromDC value of "yes"
  // both leave the setting off.
  const Case cases[] = {
      {"", 0, 1, 0},
      {"[Main]\nMPFPreviews=1\nDecodeThreads=0\nProgressiveFromDC=1\n", 1, 0, 1},
      {"[main]\nmpfpreviews = 2\ndecodethreads = 4\nprogressivefromdc=yes\n", 0, 4, 0},
      {"[Main]\nDecodeThreads=-3\n", 0, 1, 0},
      {"[Main]\nDecodeThreads=100000\n", 0, 64, 0},
      {"[Main]\nDecodeThreads=many\n", 0, 1, 0},
      {"[Other]\nMPFPreviews=1\nDecodeThreads=2\n", 0, 1, 0},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const PictorSettings s = ReadSettings(dir.Write("z.ini", Bytes(c.text)));
    EXPECT_EQ(s.MPFPreviews, c.mpf) << c.text;
    EXPECT_EQ(s.DecodeThreads, c.threads) << c.text;
    EXPECT_EQ(s.ProgressiveFromDC, c.progressive) << c.text;
  }
}

// Any integer other than 0 turns the setting on, -3 included; text such as "yes" does not parse
// and leaves it off.
TEST(Settings, AvoidEnlargingPreviewsIsOffUnlessSetToANumberOtherThanZero) {
  test::TempDir dir;
  for (const auto& [text, on] : {std::pair<std::string, bool>{"", false}, {"[Main]\nAvoidEnlargingPreviews=1\n", true},
                                 {"[main]\navoidenlargingpreviews = -3\n", true},
                                 {"[Main]\nAvoidEnlargingPreviews=0\n", false},
                                 {"[Main]\nAvoidEnlargingPreviews=yes\n", false},
                                 {"[Other]\nAvoidEnlargingPreviews=1\n", false}}) {
    EXPECT_EQ(ReadSettings(dir.Write("z.ini", Bytes(text))).AvoidEnlargingPreviews, on) << text;
  }
}

// ParseInteger gives std::nullopt for anything that is not one whole integer in 32 bits.
TEST(Settings, IntegerValues) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  // Decimal values must lie in INT32_MIN..INT32_MAX. Hexadecimal values may use all 32 bits, so
  // 0xFFFFFFFF reads back as -1, but the 33-bit 0x100000000 is rejected. Outer blanks are trimmed,
  // while an inner blank, a fraction, or a bare prefix or sign gives no value.
  const Case cases[] = {
      {"0", 0},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"-2147483649", std::nullopt},
      {"0x7fffffff", INT32_MAX},
      {"0xFFFFFFFF", -1},
      {"0x100000000", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"  42  ", 42},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TzanIniFile::ParseInteger(c.text), c.value) << c.text;
}

TEST(Settings, FileBesideTheModuleUnlessTheEnvironmentNamesOne) {
  struct Case {
    const char* module;
    const char* ini;
  };
  const Case cases[] = {
      {"/opt/zan/libzanpictors.so", "/opt/zan/libzanpictors.ini"},
      {"C:\\Tools\\zanPictors.wlx", "C:\\Tools\\zanPictors.ini"},
      {"/a.b/plugin", "/a.b/plugin.ini"},
      {"/x/libzanpictors.so.1", "/x/libzanpictors.so.ini"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsFileName(c.module), c.ini) << c.module;

  // The variable and the global settings are both changed below, so both are saved and restored at
  // the end.
  const std::optional<std::string> saved = EnvironmentValue(kSettingsFileVariable);
  const PictorSettings savedSettings = Settings();
  test::TempDir dir;
  const std::string named = dir.Write("named.ini", Bytes("[Main]\nMaxCacheItem=3\nMinCreateTime=20\n"));

  // A non-empty variable names the file directly; LoadSettings then reads that file into the
  // global Settings().
  SetEnvironmentValue(kSettingsFileVariable, named);
  EXPECT_EQ(SettingsFilePath(), named);
  LoadSettings();
  EXPECT_EQ(Settings().MaxCacheItem, 3);
  EXPECT_EQ(Settings().MinCreateTime, 20);

  // An empty value is treated like an unset one: the path falls back to the name beside the
  // module.
  SetEnvironmentValue(kSettingsFileVariable, "");
  EXPECT_EQ(SettingsFilePath(), SettingsFileName(ModulePath())) << "empty counts as unset";
  UnsetEnvironmentValue(kSettingsFileVariable);
  EXPECT_EQ(SettingsFilePath(), SettingsFileName(ModulePath()));

  // When the variable was unset before, the UnsetEnvironmentValue call above has already restored
  // that state.
  if (saved) SetEnvironmentValue(kSettingsFileVariable, *saved);
  Settings() = savedSettings;
}

}  // namespace
}  // namespace zan
