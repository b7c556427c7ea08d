#!/usr/bin/env bash
# Makes sure this machine can run the 32-bit Wine that the Windows module's
# tests use. Some kernels and hypervisors have no 32-bit user mode: there
# 32-bit x86 programs run under qemu's user-mode emulator instead, which the
# kernel starts for them through binfmt_misc. qemu-user 10 from Debian's
# backports runs 32-bit Wine; bookworm's own 7.2 does not ("failed to map
# the shared user data").
#
# Quiet and quick when 32-bit Wine already runs. Otherwise (as root): adds
# the backports suite to apt's sources when missing (scripts/apt-sources.sh),
# installs qemu-user from it, mounts binfmt_misc when needed, registers
# qemu-i386 for 32-bit x86 ELF programs, and checks that Wine runs. Ends
# with a message and status 1 when none of that makes it run.
#
# ZAN_WINE32_QEMU=1 sets the emulator up even where 32-bit code runs
# natively (to try this path on such a machine); the registration lasts
# until reboot or `echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386`.
set -euo pipefail

wine=/usr/lib/wine/wine
qemu=/usr/bin/qemu-i386
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
# The qemu-user release from which 32-bit Wine runs.
min_qemu=1:10

fail() {
  echo "wine32: 32-bit Wine cannot run on this machine: $*" >&2
  echo "wine32: the Wine tests of the 32-bit module need it (see the README, \"The Windows module\")." >&2
  exit 1
}
runs() { "$wine" --version >/dev/null 2>&1; }

[ -x "$wine" ] || fail "$wine is missing (the wine32:i386 package; run make deps)"
if [ "${ZAN_WINE32_QEMU:-0}" != 1 ] && runs; then
  exit 0
fi
[ "$(id -u)" = 0 ] || fail "setting up qemu-user for it needs root"
[ "$(dpkg --print-architecture)" = amd64 ] || fail "no set-up is known for a $(dpkg --print-architecture) machine"

# qemu-user from the backports suite.
installed=$(dpkg-query -W -f='${Status} ${Version}' qemu-user 2>/dev/null || true)
if [[ "$installed" != "install ok installed "* ]] || ! dpkg --compare-versions "${installed##* }" ge "$min_qemu"; then
  "$(dirname "$0")/apt-sources.sh" backports || fail "cannot add the backports suite to apt's sources"
  . /etc/os-release
  echo "wine32: installing qemu-user from $VERSION_CODENAME-backports"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -t "$VERSION_CODENAME-backports" qemu-user >/dev/null || fail "apt-get install qemu-user failed"
  installed=$(dpkg-query -W -f='${Version}' qemu-user)
  dpkg --compare-versions "$installed" ge "$min_qemu" ||
    fail "qemu-user $installed is too old (at least $min_qemu is needed)"
fi
[ -x "$qemu" ] || fail "$qemu is missing after installing qemu-user"

# binfmt_misc, mounted where the kernel expects it.
if [ ! -e "$binfmt/register" ]; then
  modprobe binfmt_misc 2>/dev/null || true
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || fail "cannot mount binfmt_misc on $binfmt"
fi

# The i386 entry: 32-bit x86 ELF executables (ELF class 32, little-endian,
# machine 3; shared objects too, for the dynamic loader run directly), run
# by qemu-i386 with the flags
#   F  the emulator is opened now, so that it is found in any mount namespace,
#   O  it is handed the program as an open file (it may be unreadable),
#   C  credentials come from the program (implies O), as for a native run.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
current() { [ -e "$entry" ] && grep -qx 'enabled' "$entry" && grep -qx "interpreter $qemu" "$entry" &&
            grep -q '^flags: .*F' "$entry" && grep -q '^flags: .*C' "$entry"; }
if ! current; then
  [ -e "$entry" ] && { echo -1 > "$entry" || fail "cannot remove the old $entry"; }
  echo ":qemu-i386:M::$magic:$mask:$qemu:FOC" > "$binfmt/register" || fail "cannot register $qemu in binfmt_misc"
fi

runs || fail "$wine --version still fails with $qemu registered: $("$wine" --version 2>&1 | head -n 3)"
