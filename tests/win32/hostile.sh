#!/bin/bash
# Hostile files through wlxhost under Wine, in two boxes: the host must end
# with 0 (thumbnails) or 1 (some file gave none), never with a fault. The
# folders are the fuzz seeds and the crafted files of zan_make_inputs
# (headers claiming huge pictures); the log gives the seconds each run took.
#   hostile.sh WINE_RUN WLXHOST MODULE OUT_DIR INPUT_DIR...
set -u
wine_run=$1 wlxhost=$2 module=$3 out=$4
shift 4
. "$(dirname "$0")/winpath.sh"
"$wine_run" --probe || exit $?
rm -rf "$out"
mkdir -p "$out"
status=0
for dir in "$@"; do
  mapfile -t files < <(find "$dir" -type f | sort)
  [ "${#files[@]}" -gt 0 ] || { echo "FAIL hostile: no files in $dir"; status=1; continue; }
  args=()
  for f in "${files[@]}"; do args+=("$(winpath "$f")"); done
  set_name=$(basename "$dir")
  for box in 64x64 300x200; do
    result="$out/$set_name-$box"
    start=$(date +%s)
    "$wine_run" "$wlxhost" "$(winpath "$module")" "${args[@]}" -s "$box" -v -d "$(winpath "$result")" \
      >"$result.log" 2>"$result.err"
    rc=$?
    seconds=$(( $(date +%s) - start ))
    made=$(ls "$result" 2>/dev/null | wc -l)
    echo "$set_name, box $box: ${#files[@]} files, $made thumbnails, exit $rc, $seconds s"
    if [ $rc -gt 1 ]; then
      echo "FAIL wlxhost ended with $rc (a fault) on $set_name; the last thumbnail it made, then its errors:"
      tail -n 1 "$result.log"; cat "$result.err"; status=1
    fi
  done
done
exit $status
