#!/bin/bash
# The speed targets of the thumbnailer, as whole processes side by side with
# the tools users already run, on the files the targets name: the corpus's
# (../shared/corpus) and the generated ones the benchmarks keep in the
# temporary folder (zan_bench writes them; this script runs it briefly when
# one is missing). Our tool runs with the desktop's settings
# (data/thumbnailer.ini). For each pair: mean wall time and mean CPU time
# (user + system) from hyperfine, both ratios (theirs / ours) and the
# target. On a shared machine judge by the CPU figures; threads (the
# desktop's DecodeThreads=0) make ours use more CPU than wall time.
#   [ZAN_BIN=path/to/zanpictors] bench/side_by_side.sh [RUNS]   (after `make build`; needs hyperfine,
#   heif-thumbnailer, gdk-pixbuf-thumbnailer, vipsthumbnail, exiftool, simple_dcraw)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-15}
corpus=../shared/corpus
tmp=${TMPDIR:-/tmp}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bin=${ZAN_BIN:-build/linux/zanpictors}
zan="$bin thumb --ini data/thumbnailer.ini -j 1"

need() {
  for f in "$@"; do
    [ -e "$f" ] && continue
    build/linux/bench/zan_bench --benchmark_min_time=0.01 \
      --benchmark_filter='BM_JpegEighth|BM_CameraJpegExifThumbnail|BM_Jpeg24MpxProgressive|BM_RawCamera|BM_Webp12MpxLossy|BM_Jxl12MpxOnePass' >/dev/null
    return
  done
}
need "$tmp/zan_bench_camera-24mpx.jpg" "$tmp/zan_bench_24mpx-restart.jpg" "$tmp/zan_bench_24mpx-progressive.jpg" \
     "$tmp/zan_bench_camera.raf" "$tmp/zan_bench_12mpx.webp" "$tmp/zan_bench_12mpx.jxl"
# simple_dcraw -e writes FILE.thumb.jpg beside the file: copies here.
cp "$corpus/raf/FujiFilm_S5Pro.raf" "$out/corpus.raf"
cp "$tmp/zan_bench_camera.raf" "$out/camera.raf"

# name | target ratio | our command | their command
pairs=(
  "start-up: detect|0|$bin detect|/bin/true"
  "HEIC thumbnail item 256|2|$zan $corpus/heic/IMG_1034_iPhone8.heic -s 256 -o $out/a.png|heif-thumbnailer -s 256 $corpus/heic/IMG_1034_iPhone8.heic $out/b.png"
  "WebP 12 MP lossy 256|1.5|$zan $tmp/zan_bench_12mpx.webp -s 256 -o $out/a.png|gdk-pixbuf-thumbnailer -s 256 $tmp/zan_bench_12mpx.webp $out/b.png"
  "JPEG XL 12 MP 256|2|$zan $tmp/zan_bench_12mpx.jxl -s 256 -o $out/a.png|vipsthumbnail -s 256 $tmp/zan_bench_12mpx.jxl -o $out/b.png"
  "CR3 (corpus) 256|20|$zan $corpus/cr3/Canon-R6-pruned.cr3 -s 256 -o $out/a.png|exiftool -b -PreviewImage $corpus/cr3/Canon-R6-pruned.cr3"
  "RAF (corpus) 256|1.5|$zan $out/corpus.raf -s 256 -o $out/a.png|simple_dcraw -e $out/corpus.raf"
  "RAF (generated, 21 MB) 256|1.5|$zan $out/camera.raf -s 256 -o $out/a.png|simple_dcraw -e $out/camera.raf"
  "JPEG 24 MP baseline 256|1.5|$zan $tmp/zan_bench_camera-24mpx.jpg -s 256 -o $out/a.png|gdk-pixbuf-thumbnailer -s 256 $tmp/zan_bench_camera-24mpx.jpg $out/b.png"
  "JPEG 24 MP restart markers 256|2.5|$zan $tmp/zan_bench_24mpx-restart.jpg -s 256 -o $out/a.png|gdk-pixbuf-thumbnailer -s 256 $tmp/zan_bench_24mpx-restart.jpg $out/b.png"
  "JPEG 24 MP progressive 256|5|$zan $tmp/zan_bench_24mpx-progressive.jpg -s 256 -o $out/a.png|gdk-pixbuf-thumbnailer -s 256 $tmp/zan_bench_24mpx-progressive.jpg $out/b.png"
  "JPEG MPF Panasonic 256|4|$zan $corpus/jpeg_mpf/Panasonic_DMC-LX7.jpg -s 256 -o $out/a.png|gdk-pixbuf-thumbnailer -s 256 $corpus/jpeg_mpf/Panasonic_DMC-LX7.jpg $out/b.png"
  "JPEG MPF Panasonic 512|4|$zan $corpus/jpeg_mpf/Panasonic_DMC-LX7.jpg -s 512 -o $out/a.png|gdk-pixbuf-thumbnailer -s 512 $corpus/jpeg_mpf/Panasonic_DMC-LX7.jpg $out/b.png"
)
printf '%-32s %9s %9s %9s %9s %7s %7s %7s\n' "case" "ours ms" "ours CPU" "theirs" "th. CPU" "wall x" "CPU x" "target"
i=0
for p in "${pairs[@]}"; do
  IFS='|' read -r name target ours theirs <<<"$p"
  hyperfine -N -w 3 -r "$runs" --export-json "$out/$i.json" "$ours" "$theirs" >/dev/null 2>&1
  python3 - "$out/$i.json" "$name" "$target" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
o, t = r[0], r[1]
ow, oc = o["mean"] * 1e3, (o["user"] + o["system"]) * 1e3
tw, tc = t["mean"] * 1e3, (t["user"] + t["system"]) * 1e3
target = float(sys.argv[3])
met = "" if target == 0 else ("met" if tw / ow >= target else "not met")
print(f"{sys.argv[2]:<32} {ow:9.2f} {oc:9.2f} {tw:9.2f} {tc:9.2f} {tw/ow:7.2f} {tc/max(oc,1e-9):7.2f} {target if target else '-':>7} {met}")
PY
  i=$((i + 1))
done
