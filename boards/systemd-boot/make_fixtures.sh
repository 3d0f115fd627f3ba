#!/usr/bin/env bash
# Makes the files of the systemd-boot board that the tree does not keep: Debian's systemd-boot
# (package systemd-boot-efi) signed by sbsign with this board's test key (made here by openssl),
# whose certificate is the board's "db" (db.esl, made from db.crt by cert-to-efi-sig-list), as the ESP's
# \EFI\BOOT\BOOTX64.EFI; and three stand-ins for a kernel, the project's boot application
# (BootApp.efi of the firmware build): signed, unsigned, and signed with another link time stamp
# (another Authenticode digest) whose digest hash-to-efi-sig-list puts in dbx.esl. The loader
# entries and loader.conf are kept in the tree (esp/loader/). The key is a test key of this
# board and of nothing else.
#
#   boards/systemd-boot/make_fixtures.sh [FIRMWARE_BUILD_DIR]   (default build/firmware)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
firmware="${1:-$here/../../build/firmware}"
loader=/usr/lib/systemd/boot/efi/systemd-bootx64.efi
app="$firmware/test-apps/BootApp.efi"
for tool in sbsign hash-to-efi-sig-list cert-to-efi-sig-list openssl; do
  command -v "$tool" >/dev/null || { echo "make_fixtures.sh: $tool is not installed (scripts/setup)" >&2; exit 3; }
done
[ -f "$loader" ] || { echo "make_fixtures.sh: $loader is missing (package systemd-boot-efi)" >&2; exit 3; }
[ -f "$app" ] || { echo "make_fixtures.sh: $app is missing (build the firmware preset)" >&2; exit 3; }
esp="$here/esp"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The board's test key is made here, never kept: a key of this board's fixtures and of nothing
# else, its certificate the board's "db".
if [ ! -f "$here/db.key" ] || [ ! -f "$here/db.crt" ]; then
  openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=systemd-boot board test db/" \
    -keyout "$here/db.key" -out "$here/db.crt" >/dev/null 2>&1
  chmod 600 "$here/db.key"
fi
cert-to-efi-sig-list -g 6b1d9a3e-5c2f-4e71-8a0d-3f4b2c1e9d57 "$here/db.crt" "$here/db.esl" >/dev/null
sign() { sbsign --key "$here/db.key" --cert "$here/db.crt" --output "$2" "$1" >/dev/null 2>&1; }
mkdir -p "$esp/EFI/BOOT"
sign "$loader" "$esp/EFI/BOOT/BOOTX64.EFI"
cp "$loader" "$here/systemd-bootx64-unsigned.efi"
sign "$app" "$esp/kernel-signed.efi"
cp "$app" "$esp/kernel-unsigned.efi"
# Another TimeDateStamp in the COFF file header (8 bytes past the PE signature): a file of its own.
cp "$app" "$work/banned.efi"
pe=$(od -An -tu4 -j60 -N4 "$work/banned.efi" | tr -d ' ')
printf '\x5a\x5a\x5a\x5a' | dd of="$work/banned.efi" bs=1 seek=$((pe + 8)) conv=notrunc status=none
sign "$work/banned.efi" "$esp/kernel-banned.efi"
hash-to-efi-sig-list "$esp/kernel-banned.efi" "$here/dbx.esl" >/dev/null
