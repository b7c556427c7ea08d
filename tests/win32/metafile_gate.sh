#!/bin/bash
# Metafiles whose records lie about their inner data, each through its own
# wlxhost process under Wine: the host must end with 0 (a thumbnail) or 1
# (none), never with a fault; the sound ones must give a thumbnail.
#   metafile_gate.sh WINE_RUN WLXHOST MODULE METAFILE_INPUTS OUT_DIR
set -u
wine_run=$1 wlxhost=$2 module=$3 inputs=$4 out=$5
. "$(dirname "$0")/winpath.sh"
"$wine_run" --probe || exit $?  # fails, with the reason, when this machine cannot run Wine
rm -rf "$out"
mkdir -p "$out/files" "$out/thumbs"
"$wine_run" "$inputs" "$(winpath "$out/files")" || { echo "FAIL the metafiles could not be written"; exit 1; }
mapfile -t files < <(find "$out/files" -type f | sort)
[ "${#files[@]}" -gt 0 ] || { echo "FAIL no metafiles in $out/files"; exit 1; }
status=0
for f in "${files[@]}"; do
  name=$(basename "$f")
  "$wine_run" "$wlxhost" "$(winpath "$module")" "$(winpath "$f")" -s 64x64 -d "$(winpath "$out/thumbs")" \
    >"$out/$name.log" 2>&1
  rc=$?
  case "$name" in
    sound.*) ok=$([ $rc -eq 0 ] && echo 1 || echo 0); want="a thumbnail" ;;
    *) ok=$([ $rc -le 1 ] && echo 1 || echo 0); want="a thumbnail or none" ;;
  esac
  if [ "$ok" = 1 ]; then
    echo "ok   $name: exit $rc"
  else
    echo "FAIL $name: exit $rc, wanted $want"
    cat "$out/$name.log"
    status=1
  fi
done
exit $status
