// Writes the seed files of the compound-file and FlashPix fuzz targets into
// fuzz/corpus/ole2/ and fuzz/corpus/flashpix/. Disabled: run it on purpose
// with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='OLE2FuzzSeeds.*'
#include <gtest/gtest.h>

#include <string>

#include "ole2/ole2_builder.h"
#include "support/fixtures.h"

namespace zan {
namespace {

using namespace std::string_literals;
using test::BE16;
using test::BE32;
using test::BlobValue;
using test::Bytes;
using test::Cat;
using test::ClipboardValue;
using test::Fill;
using test::JpegWriter;
using test::LE16;
using test::LE32;
using test::LpstrValue;
using test::LpwstrValue;
using test::Ole2Builder;
using test::PropertySetBytes;
using test::Str;
using test::Utf16;

// Builds the shared pictures and property sets first, then writes three compound files and three
// FlashPix JPEGs, each seed in its own block.
TEST(OLE2FuzzSeeds, DISABLED_Write) {
  const Bytes bmp = test::MakeBmp24(test::TestPattern(4, 3));
  // Dropping the 14-byte BMP file header leaves the packed bitmap that clipboard format 8 and the
  // preview streams carry.
  const Bytes dib(bmp.begin() + 14, bmp.end());
  const Bytes records = Cat({LE16(1), LE16(9), LE16(0x300), LE32(12), LE16(0), LE32(0), LE16(0), LE32(3), LE16(0)});
  // A metafile picture: four 16-bit header fields in front of the records built just above.
  const Bytes metafile = Cat({LE16(8), LE16(2540), LE16(1270), LE16(0), records});
  const Bytes summary = PropertySetBytes({{test::kSummaryFmtId,
                                           {{1, 2, LE16(1252)},
                                            {2, 30, LpstrValue(Str("Title\xE9\0"s))},
                                            {12, 64, Cat({LE32(0x12345678), LE32(0x01D00000)})},
                                            {14, 3, LE32(3)},
                                            {17, 71, ClipboardValue(3, metafile)}}}});
  // Dictionary bytes for identifiers 5 and 6 in the user-defined section; entry 0 below passes the
  // bytes after the first four, and its type field carries the count, 2.
  const Bytes dict = Cat({LE32(5), LE32(12), Str("_PID_HLINKS\0"s), LE32(6), LE32(10), Str("_PID_GUID\0"s)});
  // Six variants, each a 16-bit type, 16-bit padding and value: four 32-bit integers of type 3,
  // then two wide strings of type 31, the last one empty.
  const Bytes links = Cat({LE32(6), LE16(3), LE16(0), LE32(1), LE16(3), LE16(0), LE32(2), LE16(3), LE16(0),
                           LE32(0), LE16(3), LE16(0), LE32(1), LE16(31), LE16(0), LpwstrValue(u"http://a"),
                           LE16(31), LE16(0), LpwstrValue(u"")});
  const Bytes docSummary =
      PropertySetBytes({{test::kDocSummaryFmtId,
                         {{1, 2, LE16(1200)},
                          {12, 0x100C, Cat({LE32(2), LE16(30), LE16(0), LpstrValue(Utf16(u"Ti\0"s)), LE16(3), LE16(0), LE32(1)})},
                          {13, 0x101E, Cat({LE32(1), LpstrValue(Utf16(u"Part"))})},
                          {15, 30, LpstrValue(Utf16(u"Co"))}}},
                        {test::kUserDefinedFmtId,
                         {{0, 2, Bytes(dict.begin() + 4, dict.end())},
                          {5, 65, BlobValue(links)},
                          {6, 65, BlobValue(Utf16(u"{GUID}"))},
                          {7, 72, Fill(16, 0x42)}}}});
  {
    Ole2Builder b;
    // All three streams are siblings under the root, in one linked list.
    b.AddList(0, {{u"\x05SummaryInformation", 2, -1, -1, -1, summary},
                  {u"\x05" u"DocumentSummaryInformation", 2, -1, -1, -1, docSummary},
                  {u"WordDocument", 2, -1, -1, -1, Fill(600, 0x20)}});
    test::WriteFuzzSeed("ole2", "ole2-summary-metafile.doc", b.Build());
  }
  {
    Ole2Builder b;
    // Type 1 makes ObjectPool a storage; its index links it into the tree.
    const int32_t storage = b.Add({u"ObjectPool", 1});
    // The 4 zero bytes in front of the bitmap are what Preview carries before its picture.
    b.AddList(0, {{u"Preview", 2, -1, -1, -1, Cat({Fill(4, 0), dib})},
                  {u"ThumbnailImage", 2, -1, -1, -1, dib},
                  {u"PreviewPNG", 2, -1, -1, -1, test::MakePng(test::TestPattern(3, 3), true)}});
    // Hanging the storage off the last stream's right link makes it reachable from the root's
    // sibling list.
    b.entries[b.entries.size() - 1].right = storage;
    // The storage's own SummaryInformation, a second source of a clipboard bitmap.
    b.AddList(storage, {{u"\x05SummaryInformation", 2, -1, -1, -1,
                         PropertySetBytes({{test::kSummaryFmtId, {{17, 71, ClipboardValue(8, dib)}}}})}});
    test::WriteFuzzSeed("ole2", "ole2-preview-streams.ole", b.Build());
  }
  {
    // 128-byte sectors, a cut-off that puts the property set in regular
    // sectors, and a sibling cycle.
    Ole2Builder b(7, 6, 64);
    b.padSectors = 8;
    b.AddList(0, {{u"\x05SummaryInformation", 2, -1, -1, -1,
                   PropertySetBytes({{test::kSummaryFmtId, {{17, 71, ClipboardValue(8, dib)}, {2, 31, LpwstrValue(u"T")}}}})},
                  {u"Cycle", 0}});
    // Pointing Cycle's left link back at the first stream closes the sibling cycle.
    b.entries[2].left = 1;
    test::WriteFuzzSeed("ole2", "ole2-small-sectors.ole", b.Build());
  }

  // FlashPix: contents lists and stream data over several segments.
  const Bytes jpeg = test::MakeJpeg(8, 8, 30);
  auto contents = [](std::initializer_list<std::u16string> names) {
    // A contents list: the marker, bytes 0 and 1, then the entry count, big-endian.
    Bytes out = Cat({Str("FPXR\0"s), {0, 1}, BE16(uint32_t(names.size()))});
    for (const auto& n : names) {
      // Each entry: a big-endian size (all ones for the storage "Dir", else 100), a zero byte and
      // the zero-ended UTF-16 name.
      out = Cat({out, BE32(n == u"Dir" ? 0xFFFFFFFFu : 100), {0}, Utf16(n), LE16(0)});
      if (n == u"Dir") out = Cat({out, Fill(16, 0x11)});  // a storage's class
    }
    return out;
  };
  // A stream-data piece: the marker, bytes 0 and 2, two index bytes, a 32-bit zero, then the data.
  auto piece = [](Bytes index, const Bytes& data) { return Cat({Str("FPXR\0"s), {0, 2}, index, LE32(0), data}); };
  const Bytes data = Cat({Fill(47, 0x20), jpeg});
  // The 47 filler bytes plus the JPEG are split in two, so the picture spans two segments.
  const size_t half = data.size() / 2;
  test::WriteFuzzSeed("flashpix", "fpxr-screen-nail.jpg",
                      JpegWriter()
                          .Segment(0xE2, contents({u"Dir", u"Screen Nail"}))
                          .Segment(0xE2, piece({1, 0}, Bytes(data.begin(), data.begin() + long(half))))
                          .Segment(0xE2, piece({0, 1}, Bytes(data.begin() + long(half), data.end())))
                          .Segment(0xE2, piece({9, 0}, Cat({Fill(47, 1), jpeg})))
                          .Dqt());
  // The set's 16-byte format identifier is filler; the byte block holds the JPEG.
  const Bytes set = PropertySetBytes({{Fill(16, 0x56), {{2, 30, LpstrValue(Str("x"))}, {7, 65, BlobValue(jpeg)}}}});
  test::WriteFuzzSeed("flashpix", "fpxr-property-set.jpg",
                      JpegWriter().Segment(0xE4, contents({u"Props"})).Segment(0xE4, piece({0, 0}, set)).Dqt());
  // Both pieces share index {0, 0}: the first holds filler and the JPEG's first 200 bytes, the
  // second holds 47 more filler bytes and the rest.
  const Bytes s5 = Cat({Fill(47, 0x20), Bytes(jpeg.begin(), jpeg.begin() + 200)});
  test::WriteFuzzSeed("flashpix", "fpxr-s5pro.jpg",
                      JpegWriter()
                          .Segment(0xE2, contents({u"S"}))
                          .Segment(0xE2, piece({0, 0}, s5))
                          .Segment(0xE2, piece({0, 0}, Cat({Fill(4, 0), Fill(43, 0x55), Bytes(jpeg.begin() + 200, jpeg.end())})))
                          .Dqt());
}

}  // namespace
}  // namespace zan
