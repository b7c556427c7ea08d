#!/bin/bash
# Parity of the two builds: the same inputs through the Linux library (the
# zanpictors CLI) and through the Windows module (wlxhost under Wine), in
# several boxes and both alpha modes; every pair of thumbnails must have the
# same size and channels and differ by at most 1 in any channel. Metafiles
# are drawn by two different rasterisers (GDI, Cairo): the Windows thumbnail
# must exist, and the pair is compared as drawings by zan_metafile_agreement
# (ZAN_METAFILE_AGREEMENT) instead.
# Both builds missing the same files passes that comparison, so each run also
# lists, per kind of file (the name's extension in lower case), how many files
# each build thumbnailed, and fails when a count is below the least recorded
# for the kind in ZAN_PARITY_COUNTS (lines: kind, files, thumbnailed; tabs).
# ZAN_PARITY_COUNTS_OUT=FILE writes the first run's counts in that form.
#   parity.sh WINE_RUN WLXHOST MODULE IMGDIFF LINUX_CLI INPUT_DIR OUT_DIR
set -u
wine_run=$1 wlxhost=$2 module=$3 imgdiff=$4 linux_cli=$5 inputs=$6 out=$7
. "$(dirname "$0")/winpath.sh"
"$wine_run" --probe || exit $?

if [ ! -x "$linux_cli" ]; then
  echo "parity: the Linux build's $linux_cli is missing (cmake --build --preset linux)" >&2
  exit 1
fi
mapfile -t files < <(find "$inputs" -maxdepth 1 -type f | sort)
if [ "${#files[@]}" -eq 0 ]; then
  echo "parity: no inputs in $inputs" >&2
  exit 1
fi
winfiles=()
for f in "${files[@]}"; do winfiles+=("$(winpath "$f")"); done

# Pictures drawn from metafile records, which two rasterisers (GDI, Cairo)
# draw alike only as drawings: WMF and EMF files, EPS files whose binary
# header carries a metafile preview (its length at bytes 16..19), compound
# documents, whose thumbnails are metafile pictures, and ZIP documents whose
# preview is a metafile (the type of the preview the Linux build's list
# marks as tried first).
drawn_from_records() {
  local head
  head=$(od -An -tx1 -N20 "$1" | tr -d ' \n')
  [[ $head == d0cf11e0a1b11ae1* ]] && return 0
  case "$1" in
    *.wmf|*.emf) return 0 ;;
    *.eps|*.EPS|*.epsf|*.ai) [[ $head == c5d0d3c6* && ${head:32:8} != 00000000 ]] ;;
    *)
      [[ $head == 504b0304* ]] || return 1
      "$linux_cli" list "$1" 2>/dev/null | awk '$NF == "*" && ($3 == "wmf" || $3 == "emf") { f = 1 } END { exit !f }' ;;
  esac
}

declare -A recorded=()
if [ -n "${ZAN_PARITY_COUNTS:-}" ]; then
  if [ ! -f "$ZAN_PARITY_COUNTS" ]; then
    echo "parity: the record of counts $ZAN_PARITY_COUNTS is missing" >&2
    exit 1
  fi
  while IFS=$'\t' read -r kind _ least; do
    [[ -z $kind || $kind == \#* ]] && continue
    recorded[$kind]=$least
  done <"$ZAN_PARITY_COUNTS"
fi

# Prints "kind files linux windows" (tabs) for the run in folder $1.
count_kinds() {
  local f name kind
  local -A all=() linux=() windows=()
  for f in "${files[@]}"; do
    name=$(basename "$f")
    kind=${name##*.}
    [ "$kind" = "$name" ] && kind=none
    kind=${kind,,}
    all[$kind]=$((${all[$kind]:-0} + 1))
    if [ -f "$1/linux/$name.png" ] || [ -f "$1/linux-metafiles/$name.png" ]; then
      linux[$kind]=$((${linux[$kind]:-0} + 1))
    fi
    [ -f "$1/windows/$name.png" ] && windows[$kind]=$((${windows[$kind]:-0} + 1))
  done
  for kind in "${!all[@]}"; do
    printf '%s\t%d\t%d\t%d\n' "$kind" "${all[$kind]}" "${linux[$kind]:-0}" "${windows[$kind]:-0}"
  done | sort
}

# Checks one run's counts ($1, from count_kinds) against the record; lists
# them when $2 is 1, otherwise only what falls short.
check_counts() {
  local kind n l w least ok=0
  local -A seen=()
  [ "$2" = 1 ] && printf '     %-8s %5s %6s %8s  %s\n' kind files linux windows "least recorded"
  while IFS=$'\t' read -r kind n l w; do
    [ -n "$kind" ] || continue
    seen[$kind]=1
    least=${recorded[$kind]:-}
    if [ -n "$least" ] && { [ "$l" -lt "$least" ] || [ "$w" -lt "$least" ]; }; then
      printf 'FAIL %-8s %5d %6d %8d  %s: fewer thumbnails than recorded\n' "$kind" "$n" "$l" "$w" "$least"
      ok=1
    elif [ "$2" = 1 ]; then
      printf 'ok   %-8s %5d %6d %8d  %s\n' "$kind" "$n" "$l" "$w" "${least:-(none)}"
    fi
  done <<<"$1"
  for kind in "${!recorded[@]}"; do
    if [ -z "${seen[$kind]:-}" ] && [ "${recorded[$kind]}" -gt 0 ]; then
      echo "FAIL $kind: no input of this kind, ${recorded[$kind]} thumbnails recorded"
      ok=1
    fi
  done
  return $ok
}

# Their pictures are missing from the Linux folder of the exact comparison.
drawn_only_in_b=()
for f in "${files[@]}"; do
  drawn_from_records "$f" && drawn_only_in_b+=(--only-in-b-ok "$(basename "$f").png")
done

status=0
first_counts=
# The desktop thumbnailer's settings (previews of the Multi-Picture Format
# index, JPEGs at 1/8 on every processor, progressive ones from their DC
# scans), which both builds read from the file ZANPICTORS_INI names.
desktop_ini="$(cd "$(dirname "$0")/../.." && pwd)/data/thumbnailer.ini"
# The JPEG sample is 1600 x 1200: these boxes decode it at 1/8, 1/4, 1/2
# and full scale; then two with the desktop's settings. The third field is
# the largest channel difference allowed. The Linux build resamples with
# fused multiply-adds where the processor has them (the Windows builds never
# do), which rounds a pixel of the first pass now and then to the other side;
# the 1000 box enlarges small pictures more than tenfold (a 72 x 72 HEIC to
# 1000 x 1000), and the second pass's Lanczos lobes make such a difference
# of 1 one of 2.
for run in "96x96 2 1" "256x256 2 1" "256x256 1 1" "640x400 2 1" "1000x1000 2 2" "40x300 1 1" \
           "256x256 2 1 desktop" "512x512 2 1 desktop"; do
  set -- $run
  box=$1 version=$2 tolerance=$3 settings=${4:-}
  dir="$out/$box-v$version${settings:+-$settings}"
  linux_ini= windows_ini=
  if [ -n "$settings" ]; then linux_ini=$desktop_ini windows_ini=$(winpath "$desktop_ini"); fi
  rm -rf "$dir"
  mkdir -p "$dir/linux" "$dir/windows"
  ZANPICTORS_INI=$linux_ini "$linux_cli" thumb "${files[@]}" -s "$box" --host-version "$version" -d "$dir/linux" \
    2>"$dir/linux.err"
  rc=$?
  [ $rc -le 1 ] || { echo "FAIL zanpictors thumb (Linux) exited with $rc for box $box"; grep -v 'no thumbnail' "$dir/linux.err"; status=1; }
  mkdir -p "$dir/linux-metafiles"
  for f in "${files[@]}"; do
    name=$(basename "$f").png
    if drawn_from_records "$f" && [ -f "$dir/linux/$name" ]; then mv "$dir/linux/$name" "$dir/linux-metafiles/"; fi
  done
  ZANPICTORS_INI=$windows_ini "$wine_run" "$wlxhost" "$(winpath "$module")" "${winfiles[@]}" -s "$box" \
    --host-version "$version" -d "$(winpath "$dir/windows")" 2>"$dir/windows.err"
  rc=$?
  [ $rc -le 1 ] || { echo "FAIL wlxhost (Windows) exited with $rc for box $box"; grep -v 'no thumbnail' "$dir/windows.err"; status=1; }
  echo "== box $box, host version $version${settings:+, $settings settings}"
  # Pictures drawn from metafile records are compared as drawings below.
  "$wine_run" "$imgdiff" "$(winpath "$dir/linux")" "$(winpath "$dir/windows")" --tolerance "$tolerance" \
    "${drawn_only_in_b[@]}" || status=1
  mkdir -p "$dir/windows-metafiles"
  for f in "${files[@]}"; do
    drawn_from_records "$f" || continue
    # Both builds draw it, or neither does (a WMF without its placeable
    # header is not a picture file).
    name=$(basename "$f").png
    [ -f "$dir/windows/$name" ] && cp "$dir/windows/$name" "$dir/windows-metafiles/"
    if [ -f "$dir/windows/$name" ] && [ -f "$dir/linux-metafiles/$name" ]; then echo "ok   $name: drawn by both builds"
    elif [ ! -f "$dir/windows/$name" ] && [ ! -f "$dir/linux-metafiles/$name" ]; then echo "ok   $name: drawn by neither build"
    else echo "FAIL $name: drawn by one build only"; status=1; fi
  done
  if [ -n "${ZAN_METAFILE_AGREEMENT:-}" ]; then
    "$wine_run" "$ZAN_METAFILE_AGREEMENT" "$(winpath "$dir/linux-metafiles")" "$(winpath "$dir/windows-metafiles")" \
      --min-share "${ZAN_METAFILE_MIN_SHARE:-0.9}" || status=1
  fi
  counts=$(count_kinds "$dir")
  if [ -z "$first_counts" ]; then
    first_counts=$counts
    echo "== thumbnails per kind of file (box $box, host version $version)"
    check_counts "$counts" 1 || status=1
    if [ -n "${ZAN_PARITY_COUNTS_OUT:-}" ]; then
      { printf '# kind\tfiles\tthumbnailed\n'
        while IFS=$'\t' read -r kind n l w; do printf '%s\t%d\t%d\n' "$kind" "$n" $((l < w ? l : w)); done <<<"$counts"
      } >"$ZAN_PARITY_COUNTS_OUT"
    fi
  elif [ "$counts" = "$first_counts" ]; then
    echo "== thumbnails per kind of file: the same as in the first run"
  else
    echo "== thumbnails per kind of file (box $box, host version $version)"
    check_counts "$counts" 1 || status=1
  fi
done

echo "== detect string"
linux_detect=$("$linux_cli" detect | tr -d '\r')
windows_detect=$("$wine_run" "$wlxhost" "$(winpath "$module")" --detect | tr -d '\r')
if [ -n "$linux_detect" ] && [ "$linux_detect" = "$windows_detect" ]; then
  echo "ok   the same detect string (${#linux_detect} characters)"
else
  echo "FAIL detect strings differ:"; echo "  linux:   $linux_detect"; echo "  windows: $windows_detect"; status=1
fi
exit $status
