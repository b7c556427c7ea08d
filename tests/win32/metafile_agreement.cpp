// zan_metafile_agreement: do two renderings of the same metafiles agree as
// drawings? Two correct rasterisers differ along every edge and in every
// glyph, so pixel differences say little; this compares where the ink is
// and what colour it has.
//
// - The pictures (RGBA composited on white) have as background the commonest
//   colour along their borders taken together (one background for both, so
//   that a frame line one drawing puts on the border does not turn the
//   other's whole page into ink); a picture's ink is every pixel whose
//   channels differ from that background by more than 40 in sum.
// - Ink agreement F: with p the share of A's ink within 2 pixels of B's ink
//   and q the same from B to A, F = 2pq / (p + q); 1 when neither has ink, 0
//   when only one has.
// - Colour agreement C: the mean absolute channel difference of the two
//   pictures, each blurred with a Gaussian of 1.5 pixels, over the ink of
//   both grown by 2 pixels.
// A file agrees when the sizes match, F >= 0.9 and C <= 30.
//
//   zan_metafile_agreement DIR_A DIR_B [--min-share S]
// compares every PNG of DIR_B with the PNG of the same name in DIR_A, prints
// one line per file and passes when at least the share S (default 0.9) of
// them agree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/stream.h"

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<float> rgb;  // 3 per pixel
};

Picture Load(const std::filesystem::path& path) {
  zan::TFileStream file(path.string());
  const zan::PngImage png = zan::PngRead(file);
  Picture p;
  p.w = png.width;
  p.h = png.height;
  p.rgb.resize(size_t(p.w) * p.h * 3);
  const int ch = png.Channels();
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const uint8_t* s = png.PixelPtr(x, y);
      float c[3];
      if (ch >= 3) {
        c[0] = s[0], c[1] = s[1], c[2] = s[2];
      } else {
        c[0] = c[1] = c[2] = s[0];
      }
      const float a = (ch == 4 || ch == 2) ? s[ch - 1] / 255.0f : 1.0f;
      for (int k = 0; k < 3; ++k) p.rgb[(size_t(y) * p.w + x) * 3 + k] = c[k] * a + 255.0f * (1 - a);
    }
  return p;
}

// The commonest colour along the borders of both pictures together.
uint32_t Background(const Picture& a, const Picture& b) {
  std::map<uint32_t, int> counts;
  for (const Picture* p : {&a, &b}) {
    auto key = [&](int x, int y) {
      const float* c = &p->rgb[(size_t(y) * p->w + x) * 3];
      return (uint32_t(std::lround(c[0])) << 16) | (uint32_t(std::lround(c[1])) << 8) | uint32_t(std::lround(c[2]));
    };
    for (int x = 0; x < p->w; ++x) ++counts[key(x, 0)], ++counts[key(x, p->h - 1)];
    for (int y = 1; y + 1 < p->h; ++y) ++counts[key(0, y)], ++counts[key(p->w - 1, y)];
  }
  uint32_t bg = 0xFFFFFF;
  int best = -1;
  for (const auto& [k, n] : counts)
    if (n > best) best = n, bg = k;
  return bg;
}

std::vector<uint8_t> Ink(const Picture& p, uint32_t bg) {
  const float b[3] = {float(bg >> 16), float((bg >> 8) & 0xFF), float(bg & 0xFF)};
  std::vector<uint8_t> ink(size_t(p.w) * p.h);
  for (size_t i = 0; i < ink.size(); ++i) {
    const float* c = &p.rgb[i * 3];
    ink[i] = std::fabs(c[0] - b[0]) + std::fabs(c[1] - b[1]) + std::fabs(c[2] - b[2]) > 40;
  }
  return ink;
}

// Every pixel within Euclidean distance 2 of a set pixel.
std::vector<uint8_t> Grow(const std::vector<uint8_t>& m, int w, int h) {
  std::vector<uint8_t> out(m.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!m[size_t(y) * w + x]) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          if (dx * dx + dy * dy > 4) continue;
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < w && yy < h) out[size_t(yy) * w + xx] = 1;
        }
    }
  return out;
}

std::vector<float> Blur(const Picture& p) {
  const double sigma = 1.5;
  const int r = 5;
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& v : k) v /= sum;
  std::vector<float> tmp(p.rgb.size()), out(p.rgb.size());
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int i = -r; i <= r; ++i) v += k[i + r] * p.rgb[(size_t(y) * p.w + std::clamp(x + i, 0, p.w - 1)) * 3 + c];
        tmp[(size_t(y) * p.w + x) * 3 + c] = float(v);
      }
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int i = -r; i <= r; ++i) v += k[i + r] * tmp[(size_t(std::clamp(y + i, 0, p.h - 1)) * p.w + x) * 3 + c];
        out[(size_t(y) * p.w + x) * 3 + c] = float(v);
      }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: zan_metafile_agreement DIR_A DIR_B [--min-share S]\n", stderr);
    return 2;
  }
  const std::filesystem::path dirA = argv[1], dirB = argv[2];
  double minShare = 0.9;
  for (int i = 3; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--min-share") minShare = std::atof(argv[i + 1]);
  std::vector<std::filesystem::path> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dirB, ec))
    if (e.path().extension() == ".png") names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  int agree = 0, total = 0;
  for (const auto& name : names) {
    ++total;
    const std::string shown = name.string();
    try {
      if (!std::filesystem::exists(dirA / name)) {
        std::printf("DISAGREE %s: only in %s\n", shown.c_str(), dirB.string().c_str());
        continue;
      }
      const Picture a = Load(dirA / name), b = Load(dirB / name);
      if (a.w != b.w || a.h != b.h) {
        std::printf("DISAGREE %s: %dx%d against %dx%d\n", shown.c_str(), a.w, a.h, b.w, b.h);
        continue;
      }
      const uint32_t bg = Background(a, b);
      const std::vector<uint8_t> ia = Ink(a, bg), ib = Ink(b, bg);
      const std::vector<uint8_t> ga = Grow(ia, a.w, a.h), gb = Grow(ib, b.w, b.h);
      size_t na = 0, nb = 0, aNearB = 0, bNearA = 0;
      std::vector<uint8_t> both(ia.size());
      for (size_t i = 0; i < ia.size(); ++i) {
        na += ia[i], nb += ib[i];
        aNearB += ia[i] && gb[i];
        bNearA += ib[i] && ga[i];
        both[i] = ia[i] || ib[i];
      }
      double f;
      if (na == 0 && nb == 0) {
        f = 1;
      } else if (na == 0 || nb == 0) {
        f = 0;
      } else {
        const double p = double(aNearB) / na, q = double(bNearA) / nb;
        f = p + q > 0 ? 2 * p * q / (p + q) : 0;
      }
      const std::vector<uint8_t> mask = Grow(both, a.w, a.h);
      const std::vector<float> ba = Blur(a), bb = Blur(b);
      double diff = 0;
      size_t n = 0;
      for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        for (int c = 0; c < 3; ++c) diff += std::fabs(ba[i * 3 + c] - bb[i * 3 + c]);
        n += 3;
      }
      const double c = n ? diff / n : 0;
      const bool ok = f >= 0.9 && c <= 30;
      agree += ok;
      std::printf("%-8s %s: %dx%d F %.3f C %.1f\n", ok ? "agree" : "DISAGREE", shown.c_str(), a.w, a.h, f, c);
    } catch (const std::exception& e) {
      std::printf("DISAGREE %s: %s\n", shown.c_str(), e.what());
    }
  }
  const double share = total ? double(agree) / total : 0;
  std::printf("metafile agreement: %d of %d files agree (%.0f%%, at least %.0f%% wanted)\n", agree, total,
              100 * share, 100 * minShare);
  return total > 0 && share >= minShare ? 0 : 1;
}
