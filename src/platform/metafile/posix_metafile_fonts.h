// The fonts of the Cairo metafile player: a logical font (the face name,
// weight, slant and character set a metafile asks for) resolved through
// fontconfig to an installed face, preferring the metric-compatible faces
// of the families documents name (Liberation for Arial, Times New Roman and
// Courier New, Carlito for Calibri, Caladea for Cambria), with the metrics
// that place its text: those of the logical font where they are known,
// otherwise the chosen face's own.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <deque>
#include <string>

namespace zan::metafile {

// A logical font as a metafile's font record gives it.
struct LogicalFont {
  std::string face;  // UTF-8
  int32_t weight = 400;
  bool italic = false;
  uint8_t charset = 0;
  uint8_t pitchAndFamily = 0;
};

// An installed face chosen for a logical font, with the logical font's
// metrics in ems: the cell above and below the baseline (what GDI takes as
// the font's ascent and descent) and the average character width (what a
// logical font's width asks for).
struct ChosenFont {
  cairo_font_face_t* face = nullptr;  // owned by the FontBook
  FcCharSet* coverage = nullptr;      // owned by the FontBook; may be null
  std::string family;                 // the installed face's family
  double ascent = 0.9, descent = 0.2, averageWidth = 0.5;
  // The logical font is Symbol, drawn with a face that is not: its codes
  // are the symbol encoding's and are translated to Unicode first.
  bool symbolCodes = false;
};

// The faces one play resolves, each resolved once. A play asks for a
// bounded number of faces; past that, text is drawn with the face already
// chosen for its logical font.
class FontBook {
 public:
  FontBook() = default;
  ~FontBook();
  FontBook(const FontBook&) = delete;
  FontBook& operator=(const FontBook&) = delete;

  // The face for the logical font (past kMaxFaces, the first face found);
  // null when fontconfig finds none.
  const ChosenFont* Base(const LogicalFont& font);
  // A face that also has the characters of `text` when `base` lacks some
  // (a Chinese string in a font named for Western text): `base` itself
  // when it has them all or no face has more.
  const ChosenFont* Covering(const LogicalFont& font, const ChosenFont& base, const std::u32string& text);

  static constexpr size_t kMaxFaces = 64;

 private:
  struct Entry {
    std::string key;
    ChosenFont font;
    bool failed = false;
  };
  const ChosenFont* Resolve(const std::string& key, const LogicalFont& font, const std::u32string* text);
  std::deque<Entry> entries_;  // stable: callers hold pointers into it
};

// Opens the font libraries (Cairo's FreeType faces, fontconfig, FreeType)
// once per process; false on a machine without them.
bool MetafileFontsLoad();

// A code of the Symbol font's encoding (0x20..0xFF, or the same in the
// private-use row U+F0xx where symbol fonts put them) as Unicode; other
// values are returned as they are.
char32_t SymbolToUnicode(char32_t code);

// The glyphs of characters in a face (0 where the face has none).
void GlyphsOf(cairo_scaled_font_t* font, const char32_t* codes, size_t count, uint32_t* glyphs);

}  // namespace zan::metafile
