#!/bin/bash
# Agreement of our Linux metafile player with the system's GDI itself: every
# metafile of the corpus, and every document whose thumbnail is a metafile
# preview (the one `zanpictors list` marks as tried first, written out by
# `zanpictors extract`), is drawn by the Linux build (`zanpictors thumb` on
# white, as a host that takes no alpha gets it) and by GDI alone
# (zan_gdi_play: PlayEnhMetaFile into a white bitmap of the same size, none
# of the module's logic), at 256 and at 1000, and the pairs are compared as
# drawings by zan_metafile_agreement. The drawings stay in OUT_DIR/SIZE/ for
# a look at what either side made of a file.
#   metafile_gdi.sh CORPUS_DIR OUT_DIR WINE_RUN GDI_PLAY AGREEMENT LINUX_CLI
# ZAN_METAFILE_GDI_MIN_SHARE: the share of files that must agree at each
# size (default 0.9).
set -u
corpus=$1 out=$2 wine_run=$3 gdi_play=$4 agreement=$5 linux_cli=$6
. "$(dirname "$0")/winpath.sh"
if [ ! -f "$corpus/manifest.tsv" ]; then
  if [ "${ZAN_REQUIRE_CORPUS:-}" = 1 ]; then
    echo "FAIL the corpus is absent: no $corpus/manifest.tsv (ZAN_REQUIRE_CORPUS=1)" >&2
    exit 1
  fi
  echo "skipped: the corpus is absent (no $corpus/manifest.tsv)"
  exit 77
fi
"$wine_run" --probe || exit $?
if [ ! -x "$linux_cli" ]; then
  echo "FAIL the Linux build's $linux_cli is missing (cmake --build --preset linux)" >&2
  exit 1
fi
min_share=${ZAN_METAFILE_GDI_MIN_SHARE:-0.9}
rm -rf "$out"
mkdir -p "$out/sources" "$out/metafiles"

# Sources are named after their place in the corpus (folder-name.ext). A
# metafile is its own source and its own metafile; a document is the source
# and the preview extracted from it the metafile.
while read -r f; do
  rel=${f#"$corpus"/}
  name=${rel//\//-}
  case "${f,,}" in
    *.wmf|*.emf)
      # A WMF without its placeable header has no size: neither side takes
      # it as a picture file.
      head=$(od -An -tx1 -N44 "$f" | tr -d ' \n')
      if [[ $head == d7cdc69a* || ${head:80:8} == 20454d46 ]]; then
        cp "$f" "$out/sources/$name"
        cp "$f" "$out/metafiles/$name"
      else
        echo "     $name: not a picture file (a WMF without its placeable header), left out"
      fi
      continue ;;
  esac
  # The preview tried first, when it is a metafile.
  chosen=$("$linux_cli" list "$f" 2>/dev/null | awk '$NF == "*" && ($3 == "wmf" || $3 == "emf") { print $1; exit }')
  [ -n "$chosen" ] || continue
  if "$linux_cli" extract "$f" -i "$chosen" -o "$out/metafiles/$name" 2>/dev/null; then
    cp "$f" "$out/sources/$name"
  fi
done < <(find "$corpus" -mindepth 2 -type f | sort)
mapfile -t sources < <(find "$out/sources" -type f | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "FAIL no metafiles in the corpus"; exit 1; }
echo "== ${#sources[@]} files: $(cd "$out/sources" && ls | tr '\n' ' ')"

status=0
for size in 256 1000; do
  dir=$out/$size
  mkdir -p "$dir/linux" "$dir/gdi"
  "$linux_cli" thumb "${sources[@]}" -s "$size" --host-version 1 -j 1 -d "$dir/linux" 2>"$dir/linux.err"
  [ $? -le 1 ] || { echo "FAIL zanpictors thumb exited with an error at $size"; cat "$dir/linux.err"; status=1; }
  for f in "${sources[@]}"; do
    [ -f "$dir/linux/$(basename "$f").png" ] || echo "     $(basename "$f"): no Linux drawing at $size"
  done
  echo "== GDI's own drawings at $size"
  "$wine_run" "$gdi_play" "$(winpath "$out/metafiles")" "$(winpath "$dir/linux")" "$(winpath "$dir/gdi")" || status=1
  echo "== agreement at $size"
  # Every source counts: one the Linux build did not draw disagrees.
  for f in "${sources[@]}"; do
    name=$(basename "$f").png
    [ -f "$dir/linux/$name" ] || [ -f "$dir/gdi/$name" ] || echo "DISAGREE $name: drawn by neither side"
  done | tee "$dir/missing.txt"
  missing=$(grep -c . "$dir/missing.txt")
  "$wine_run" "$agreement" "$(winpath "$dir/gdi")" "$(winpath "$dir/linux")" --min-share 0 | tee "$dir/agreement.txt"
  agree=$(grep -c '^agree ' "$dir/agreement.txt")
  total=$((${#sources[@]}))
  if awk -v a="$agree" -v t="$total" -v m="$min_share" 'BEGIN { exit !(t > 0 && a >= m * t) }'; then
    echo "ok   $agree of $total agree at $size (at least ${min_share} wanted)"
  else
    echo "FAIL $agree of $total agree at $size (at least ${min_share} wanted; $missing drawn by neither)"
    status=1
  fi
done
exit $status
