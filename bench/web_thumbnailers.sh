#!/bin/bash
# Whole processes side by side in the 256 box, as a desktop runs them: our
# thumbnailer (with the desktop's settings) against gdk-pixbuf's (which reads
# WebP through the webp-pixbuf-loader package), on WebP photos, and ours
# alone on a large Photoshop document without a thumbnail (gdk-pixbuf has no
# loader for those); peak memory of each from GNU time.
#   bench/web_thumbnailers.sh FILE...   (after `make build`; needs hyperfine)
set -eu
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in "$@"; do
  case "$f" in
    *.webp)
      hyperfine -N -w 3 -r 30 \
        "build/linux/zanpictors thumb -s 256 --ini data/thumbnailer.ini $f -o $out/z.png" \
        "gdk-pixbuf-thumbnailer -s 256 $f $out/g.png"
      /usr/bin/time -f "gdk-pixbuf-thumbnailer peak %M KB" gdk-pixbuf-thumbnailer -s 256 "$f" "$out/g.png" ;;
    *)
      hyperfine -N -w 2 -r 10 "build/linux/zanpictors thumb -s 256 --ini data/thumbnailer.ini $f -o $out/z.png" ;;
  esac
  /usr/bin/time -f "zanpictors peak %M KB" build/linux/zanpictors thumb -s 256 --ini data/thumbnailer.ini "$f" -o "$out/z.png"
done
