#!/usr/bin/env bash
# Adds the apt source entries the build needs, built from the machine's own
# configured sources of Debian's archive, so that they use whatever mirror
# the machine is set up with:
#
#   apt-sources.sh deb-src     source packages of <release> main, and of
#                              <release>-updates and <release>-security main
#                              where the machine takes binary packages from
#                              them (the Windows module's codec libraries,
#                              `apt-get source`: with the same fixes as the
#                              libraries installed for the Linux build)
#   apt-sources.sh backports   binary packages of <release>-backports main
#                              (a recent qemu-user)
#
# <release> is the machine's Debian codename. Debian's archive is told from
# third-party repositories by the Release file apt fetched for it (origin
# "Debian", that codename, component main), not by its host name. Each kind
# has its own file, /etc/apt/sources.list.d/zanpictors-<kind>.sources,
# rewritten when its entries no longer match the machine's sources and
# removed when the machine's own sources already carry them. Quiet unless it
# changes something; runs `apt-get update` when it does. Needs root.
set -euo pipefail

kind=${1:-}
case "$kind" in deb-src|backports) ;; *) echo "usage: apt-sources.sh deb-src|backports" >&2; exit 2 ;; esac

apt_dir=${ZAN_APT_DIR:-/etc/apt}
ours="$apt_dir/sources.list.d/zanpictors-$kind.sources"
fail() { echo "apt-sources: $*" >&2; exit 1; }

. /etc/os-release
release=${VERSION_CODENAME:-}
[ -n "$release" ] || fail "no VERSION_CODENAME in /etc/os-release"

# Every enabled entry of the machine's sources except ours, one per line:
#   TYPES <tab> URI <tab> SUITES <tab> COMPONENTS <tab> SIGNED-BY
# from the one-line format (sources.list, *.list) and from deb822 (*.sources).
# A multi-line Signed-By (an embedded key) keeps its lines joined by \037.
entries() {
  local files=()
  [ -f "$apt_dir/sources.list" ] && files+=("$apt_dir/sources.list")
  for f in "$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$(basename "$f")" in zanpictors-*) continue ;; esac
    files+=("$f")
  done
  local f
  for f in "${files[@]}"; do
    case "$f" in
      *.sources)
        awk '
          function flush() {
            if (uris != "" && tolower(enabled) != "no") {
              n = split(uris, u, /[ \t]+/)
              for (i = 1; i <= n; i++) if (u[i] != "")
                printf "%s\t%s\t%s\t%s\t%s\n", types, u[i], suites, comps, signed
            }
            types = uris = suites = comps = signed = enabled = ""; field = ""
          }
          /^#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^[ \t]/ {  # continuation of the field before
            if (field == "signed-by") { line = $0; sub(/^[ \t]/, "", line); signed = signed "\037 " line }
            else if (field != "") { val = $0; sub(/^[ \t]+/, "", val); add(field, val) }
            next
          }
          {
            field = tolower(substr($0, 1, index($0, ":") - 1))
            val = substr($0, index($0, ":") + 1); sub(/^[ \t]+/, "", val); sub(/[ \t]+$/, "", val)
            if (field == "signed-by") signed = val; else add(field, val)
          }
          function add(name, v) {
            if (name == "types") types = types " " v
            else if (name == "uris") uris = uris " " v
            else if (name == "suites") suites = suites " " v
            else if (name == "components") comps = comps " " v
            else if (name == "enabled") enabled = v
          }
          END { flush() }' "$f" ;;
      *)
        awk '
          /^[ \t]*(#|$)/ { next }
          {
            type = $1; i = 2; signed = ""
            if (type != "deb" && type != "deb-src") next
            if ($2 ~ /^\[/) {  # [ option=value ... ]
              opts = ""
              for (; i <= NF; i++) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } }
              gsub(/[][]/, "", opts)
              n = split(opts, o, /[ \t]+/)
              for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) signed = substr(o[k], 11)
            }
            uri = $i; suite = $(i + 1); comps = ""
            for (k = i + 2; k <= NF; k++) comps = comps " " $k
            printf "%s\t%s\t%s\t%s\t%s\n", type, uri, suite, comps, signed
          }' "$f" ;;
    esac
  done
}

has_word() { [[ " $1 " == *" $2 "* ]]; }

# The URIs whose Release file says: Debian, codename $1 (by default the
# release's), component main.
debian_uris() {
  apt-cache policy 2>/dev/null | awk -v rel="${1:-$release}" '
    $NF == "Packages" && $3 == rel "/main" { uri = $2; next }
    uri != "" && /^ +release / {
      if ($0 ~ /[ ,]o=Debian(,|$)/ && $0 ~ ("[ ,]n=" rel "(,|$)")) print uri
      uri = ""; next
    }
    { uri = "" }' | sed 's:/*$::' | sort -u
}

mapfile -t archive < <(debian_uris)
if [ "${#archive[@]}" -eq 0 ]; then
  # Nothing fetched yet: apt knows the origins only after an update.
  apt-get update -qq >/dev/null || fail "apt-get update failed"
  mapfile -t archive < <(debian_uris)
fi
[ "${#archive[@]}" -gt 0 ] || fail "no configured source of Debian's archive for $release main (see apt-cache policy)"

# What is wanted: (URI, suite) pairs of Debian's archive.
targets=()
case "$kind" in
  deb-src)
    want_type=deb-src
    for uri in "${archive[@]}"; do targets+=("$uri $release"); done
    # The updates and security suites, where the machine's binary packages
    # come from them, so that the sources carry the same fixes.
    for suite in "$release-updates" "$release-security"; do
      while read -r uri; do targets+=("$uri $suite"); done < <(debian_uris "$suite")
    done ;;
  backports)
    want_type=deb
    for uri in "${archive[@]}"; do targets+=("$uri $release-backports"); done ;;
esac

# The entries to add: one per (URI, suite) that the machine's sources do not
# carry already, with the Signed-By of the machine's entry for that URI (apt
# refuses one source with two different keys).
declare -A covered signed_by
while IFS=$'\t' read -r types uri suites comps signed; do
  uri=${uri%/}
  if has_word "$types" "$want_type" && has_word "$comps" main; then
    for suite in $suites; do covered["$uri $suite"]=1; done
  fi
  if has_word "$types" deb && [ -z "${signed_by[$uri]+x}" ]; then
    for suite in $suites; do
      case "$suite" in "$release"|"$release"-*) signed_by[$uri]=$signed; break ;; esac
    done
  fi
done < <(entries)

content=""
for target in "${targets[@]}"; do
  [ -n "${covered[$target]+x}" ] && continue
  uri=${target% *} suite=${target##* }
  [ -n "$content" ] && content+=$'\n'
  content+="Types: $want_type"$'\n'"URIs: $uri"$'\n'"Suites: $suite"$'\n'"Components: main"$'\n'
  signed=${signed_by[$uri]:-}
  [ -n "$signed" ] && content+="Signed-By: ${signed//$'\037'/$'\n'}"$'\n'
done

if [ -z "$content" ]; then
  # The machine's own sources carry what is needed: no file of ours.
  if [ -e "$ours" ]; then
    rm -f "$ours"
    apt-get update -qq >/dev/null || fail "apt-get update failed"
  fi
  exit 0
fi
header="# Written by zanPictors' scripts/apt-sources.sh from this machine's sources."$'\n'
if [ -f "$ours" ] && [ "$(cat "$ours")"$'\n' = "$header$content" ]; then
  exit 0
fi
printf '%s%s' "$header" "$content" > "$ours"
echo "apt-sources: wrote $ours"
apt-get update -qq >/dev/null || fail "apt-get update failed"
