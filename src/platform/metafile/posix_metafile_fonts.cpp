// Logical fonts to installed faces through fontconfig, and the metrics that
// place their text.
#include "platform/metafile/posix_metafile_fonts.h"

#include "platform/codec_library.h"

#include <cairo-ft.h>
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>

namespace zan::metafile {

namespace {

// Cairo's FreeType faces, fontconfig's matching and FreeType's tables,
// opened with the rest of Cairo when the first metafile is drawn.
#define ZAN_METAFILE_FONT_FUNCTIONS(X) \
  X(FT_Get_Sfnt_Table) X(FcCharSetAddChar) X(FcCharSetCopy) X(FcCharSetCreate) X(FcCharSetDestroy) \
  X(FcCharSetHasChar) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch) X(FcFreeTypeCharIndex) \
  X(FcPatternAddCharSet) X(FcPatternAddInteger) X(FcPatternAddString) X(FcPatternCreate) \
  X(FcPatternDestroy) X(FcPatternGetCharSet) X(FcPatternGetString) X(FcWeightFromOpenType) \
  X(cairo_font_face_destroy) X(cairo_font_face_status) X(cairo_font_options_create) \
  X(cairo_font_options_destroy) X(cairo_font_options_set_hint_metrics) X(cairo_ft_scaled_font_lock_face) \
  X(cairo_ft_scaled_font_unlock_face) X(cairo_matrix_init_identity) X(cairo_scaled_font_create) \
  X(cairo_scaled_font_destroy) X(cairo_scaled_font_extents) X(cairo_scaled_font_status) \
  X(cairo_scaled_font_text_extents) X(cairo_toy_font_face_create)
ZAN_CODEC_LIBRARY(FontLibraries, ZAN_METAFILE_FONT_FUNCTIONS, ZAN_SONAME_CAIRO, ZAN_SONAME_FONTCONFIG,
                  ZAN_SONAME_FREETYPE)

bool SameName(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Families documents name and the installed faces drawn for them: those
// with the same metrics first (marked), then near likenesses.
struct Substitute {
  const char* family;
  const char* face;
  bool sameMetrics;
};
constexpr Substitute kSubstitutes[] = {
    {"Arial", "Liberation Sans", true},
    {"Helvetica", "Liberation Sans", true},
    {"Times New Roman", "Liberation Serif", true},
    {"Times", "Liberation Serif", true},
    {"Courier New", "Liberation Mono", true},
    {"Courier", "Liberation Mono", true},
    {"Calibri", "Carlito", true},
    {"Cambria", "Caladea", true},
    {"Symbol", "OpenSymbol", false},
    {"Symbol", "Symbola", false},
    {"Symbol", "DejaVu Sans", false},
    {"System", "sans-serif", false},
    {"MS Sans Serif", "sans-serif", false},
    {"Microsoft Sans Serif", "sans-serif", false},
    {"MS Shell Dlg", "sans-serif", false},
    {"MS Shell Dlg 2", "sans-serif", false},
    {"MS Serif", "serif", false},
};

// Metrics (ascent, descent and, where known, average character width, in
// ems) of families documents often name. The cell places text as the named
// font would when another face draws it; the average width sizes text whose
// logical font gives a width, even in a metric-compatible face (whose own
// average is taken over its far larger character set).
struct KnownMetrics {
  const char* family;
  double ascent, descent, averageWidth;  // averageWidth 0: not known
};
constexpr KnownMetrics kKnownMetrics[] = {
    {"Arial", 1854 / 2048.0, 434 / 2048.0, 904 / 2048.0},
    {"Helvetica", 1854 / 2048.0, 434 / 2048.0, 904 / 2048.0},
    {"Times New Roman", 1825 / 2048.0, 443 / 2048.0, 821 / 2048.0},
    {"Times", 1825 / 2048.0, 443 / 2048.0, 821 / 2048.0},
    {"Courier New", 1705 / 2048.0, 615 / 2048.0, 1229 / 2048.0},
    {"Courier", 1705 / 2048.0, 615 / 2048.0, 1229 / 2048.0},
    {"Calibri", 1950 / 2048.0, 550 / 2048.0, 0},
    {"Tahoma", 2049 / 2048.0, 423 / 2048.0, 0},
    {"Verdana", 2059 / 2048.0, 430 / 2048.0, 0},
    {"Segoe UI", 2210 / 2048.0, 514 / 2048.0, 0},
    {"Georgia", 1878 / 2048.0, 449 / 2048.0, 0},
    {"Trebuchet MS", 1923 / 2048.0, 455 / 2048.0, 0},
    {"Microsoft Sans Serif", 1888 / 2048.0, 430 / 2048.0, 0},
    // The Chinese and Japanese system faces: a cell of one em, characters
    // of half an em on average.
    {"SimSun", 220 / 256.0, 36 / 256.0, 0.5},
    {"NSimSun", 220 / 256.0, 36 / 256.0, 0.5},
    {"SimHei", 220 / 256.0, 36 / 256.0, 0.5},
    {"\xE5\xAE\x8B\xE4\xBD\x93", 220 / 256.0, 36 / 256.0, 0.5},              // SimSun
    {"\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93", 220 / 256.0, 36 / 256.0, 0.5},  // NSimSun
    {"\xE9\xBB\x91\xE4\xBD\x93", 220 / 256.0, 36 / 256.0, 0.5},              // SimHei
    {"MS Gothic", 220 / 256.0, 36 / 256.0, 0.5},
    {"MS PGothic", 220 / 256.0, 36 / 256.0, 0.5},
    {"MS Mincho", 220 / 256.0, 36 / 256.0, 0.5},
    {"MS PMincho", 220 / 256.0, 36 / 256.0, 0.5},
};

// The language whose faces suit a character set's text.
const char* LanguageOf(uint8_t charset) {
  switch (charset) {
    case 128: return "ja";
    case 129: case 130: return "ko";
    case 134: return "zh-cn";
    case 136: return "zh-tw";
    case 161: return "el";
    case 162: return "tr";
    case 163: return "vi";
    case 177: return "he";
    case 178: return "ar";
    case 186: return "lt";
    case 204: return "ru";
    case 222: return "th";
    case 238: return "pl";
    default: return nullptr;
  }
}

// The generic family of LOGFONT's pitch-and-family byte.
const char* GenericOf(uint8_t pitchAndFamily) {
  switch (pitchAndFamily & 0xF0) {
    case 0x10: return "serif";      // FF_ROMAN
    case 0x30: return "monospace";  // FF_MODERN
    default: break;
  }
  return (pitchAndFamily & 3) == 1 ? "monospace" : "sans-serif";  // FIXED_PITCH
}

// The metrics of a face: its OS/2 cell (usWinAscent, usWinDescent), as GDI
// reads them, else its horizontal header, else what Cairo measures; its
// average width from the OS/2 table when `ownAverage` (the face is the named
// font itself), else the advance of its "x".
void FaceMetrics(cairo_font_face_t* face, bool ownAverage, ChosenFont& out) {
  cairo_matrix_t unit, identity;
  cairo_matrix_init_identity(&unit);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &unit, &identity, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(scaled);
    return;
  }
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(scaled, &fe);
  if (fe.ascent + fe.descent > 0) {
    out.ascent = fe.ascent;
    out.descent = fe.descent;
  }
  bool averaged = false;
  if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
    const double em = ft->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (em > 0 && os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      out.ascent = os2->usWinAscent / em;
      out.descent = os2->usWinDescent / em;
      if (ownAverage && os2->xAvgCharWidth > 0) {
        out.averageWidth = os2->xAvgCharWidth / em;
        averaged = true;
      }
    } else if (em > 0 && ft->ascender - ft->descender > 0) {
      out.ascent = ft->ascender / em;
      out.descent = -ft->descender / em;
    }
    cairo_ft_scaled_font_unlock_face(scaled);
  }
  if (!averaged) {
    cairo_text_extents_t xe;
    cairo_scaled_font_text_extents(scaled, "x", &xe);
    if (xe.x_advance > 0) out.averageWidth = xe.x_advance;
  }
  cairo_scaled_font_destroy(scaled);
}

}  // namespace

bool MetafileFontsLoad() { return FontLibrariesLoad(); }

FontBook::~FontBook() {
  for (Entry& e : entries_) {
    if (e.font.face != nullptr) cairo_font_face_destroy(e.font.face);
    if (e.font.coverage != nullptr) FcCharSetDestroy(e.font.coverage);
  }
}

const ChosenFont* FontBook::Base(const LogicalFont& font) {
  std::string key = font.face;
  key += '\0';
  key += char(font.weight >= 600 ? 'b' : 'n');
  key += char(font.italic ? 'i' : 'r');
  key += char(font.charset);
  key += char(font.pitchAndFamily);
  if (const ChosenFont* chosen = Resolve(key, font, nullptr)) return chosen;
  // Past the faces a play may resolve, the first one found draws the text.
  for (const Entry& e : entries_)
    if (!e.failed) return &e.font;
  return nullptr;
}

const ChosenFont* FontBook::Covering(const LogicalFont& font, const ChosenFont& base, const std::u32string& text) {
  if (base.coverage == nullptr) return &base;
  char32_t missing = 0;
  for (char32_t c : text) {
    if (c >= 0x20 && !FcCharSetHasChar(base.coverage, c)) {
      missing = c;
      break;
    }
  }
  if (missing == 0) return &base;
  // One face per logical font and block of 128 characters of the first
  // missing one: a few faces cover a play's scripts.
  std::string key;
  for (const Entry& e : entries_) {
    if (&e.font == &base) {
      key = e.key;
      break;
    }
  }
  key += '\x01' + std::to_string(uint32_t(missing) >> 7);
  const ChosenFont* covering = Resolve(key, font, &text);
  return covering != nullptr ? covering : &base;
}

const ChosenFont* FontBook::Resolve(const std::string& key, const LogicalFont& font, const std::u32string* text) {
  for (const Entry& e : entries_) {
    if (e.key == key) return e.failed ? nullptr : &e.font;
  }
  if (entries_.size() >= kMaxFaces) return nullptr;

  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  bool sameMetricsFace = false;
  const char* metricFace = nullptr;
  for (const Substitute& s : kSubstitutes) {
    if (!SameName(font.face, s.family)) continue;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(s.face));
    if (s.sameMetrics) metricFace = s.face;
  }
  if (!font.face.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font.face.c_str()));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(GenericOf(font.pitchAndFamily)));
  const int weight = font.weight <= 0 ? 400 : std::min(font.weight, 1000);
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (const char* lang = LanguageOf(font.charset))
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  if (text != nullptr) {
    // Characters the face must have: those of the text.
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : *text)
      if (c >= 0x20) FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);

  Entry entry;
  entry.key = key;
  if (match == nullptr) {
    entry.failed = true;
    entries_.push_back(std::move(entry));
    return nullptr;
  }
  ChosenFont& chosen = entry.font;
  FcChar8* family = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr)
    chosen.family = reinterpret_cast<const char*>(family);
  FcCharSet* coverage = nullptr;
  if (FcPatternGetCharSet(match, FC_CHARSET, 0, &coverage) == FcResultMatch && coverage != nullptr)
    chosen.coverage = FcCharSetCopy(coverage);
  // Drawn as Cairo's font face of the chosen family, weight and slant.
  chosen.face = cairo_toy_font_face_create(chosen.family.empty() ? "sans-serif" : chosen.family.c_str(),
                                           font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                           weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  FcPatternDestroy(match);
  if (cairo_font_face_status(chosen.face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(chosen.face);
    chosen.face = nullptr;
    if (chosen.coverage != nullptr) FcCharSetDestroy(chosen.coverage);
    chosen.coverage = nullptr;
    entry.failed = true;
    entries_.push_back(std::move(entry));
    return nullptr;
  }
  // The face is the named family or one made to its metrics: its own cell
  // is the logical font's. Otherwise a family whose metrics are known
  // places the text as the named font would.
  const bool named = SameName(chosen.family, font.face.c_str());
  FaceMetrics(chosen.face, named, chosen);
  sameMetricsFace = named || (metricFace != nullptr && SameName(chosen.family, metricFace));
  for (const KnownMetrics& k : kKnownMetrics) {
    if (named || !SameName(font.face, k.family)) continue;
    if (!sameMetricsFace) {
      chosen.ascent = k.ascent;
      chosen.descent = k.descent;
    }
    if (k.averageWidth > 0) chosen.averageWidth = k.averageWidth;
    break;
  }
  chosen.symbolCodes = SameName(font.face, "Symbol") && !SameName(chosen.family, "Symbol");
  entries_.push_back(std::move(entry));
  return &entries_.back().font;
}

char32_t SymbolToUnicode(char32_t code) {
  if (code >= 0xF020 && code <= 0xF0FF) code -= 0xF000;
  if (code < 0x20 || code > 0xFF) return code;
  // The Symbol encoding from 0x20: ASCII punctuation and digits with a few
  // mathematical signs, Greek letters for the Latin ones, and mathematical
  // signs, arrows and bracket pieces in the upper half.
  static constexpr char16_t kLow[0x60] = {
      0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
      0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
      0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7,
      0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
      0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
      0x2234, 0x005D, 0x22A5, 0x005F, 0xF8E5, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,
      0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
      0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0020,
  };
  static constexpr char16_t kHigh[0x60] = {
      0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
      0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022,
      0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118,
      0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
      0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
      0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C,
      0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0x0020, 0x232A, 0x222B, 0x2320,
      0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0x0020,
  };
  if (code < 0x80) return kLow[code - 0x20];
  if (code < 0xA0) return code;
  return kHigh[code - 0xA0];
}

void GlyphsOf(cairo_scaled_font_t* font, const char32_t* codes, size_t count, uint32_t* glyphs) {
  std::fill(glyphs, glyphs + count, 0u);
  FT_Face ft = cairo_ft_scaled_font_lock_face(font);
  if (ft == nullptr) return;
  for (size_t i = 0; i < count; ++i) glyphs[i] = FcFreeTypeCharIndex(ft, codes[i]);
  cairo_ft_scaled_font_unlock_face(font);
}

}  // namespace zan::metafile
