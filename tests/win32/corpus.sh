#!/bin/bash
# Parity over the corpus of real files from cameras and programs: each file
# is copied under a name that keeps its folder (folder-name.ext), then the
# same comparison as for the samples runs over them.
#   corpus.sh CORPUS_DIR OUT_DIR PARITY_ARGS...   (parity.sh's arguments up to INPUT_DIR)
set -u
corpus=$1 out=$2
shift 2
if [ ! -f "$corpus/manifest.tsv" ]; then
  if [ "${ZAN_REQUIRE_CORPUS:-}" = 1 ]; then
    echo "FAIL the corpus is absent: no $corpus/manifest.tsv (ZAN_REQUIRE_CORPUS=1)" >&2
    exit 1
  fi
  echo "skipped: the corpus is absent (no $corpus/manifest.tsv)"
  exit 77
fi
rm -rf "$out/files"
mkdir -p "$out/files"
find "$corpus" -mindepth 2 -type f | sort | while read -r f; do
  rel=${f#"$corpus"/}
  cp "$f" "$out/files/${rel//\//-}"
done
exec "$(dirname "$0")/parity.sh" "$@" "$out/files" "$out/parity"
