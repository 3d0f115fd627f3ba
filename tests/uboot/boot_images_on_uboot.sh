#!/usr/bin/env bash
# Boots the three driver images on U-Boot built for qemu-x86_64, a UEFI implementation of its own,
# under QEMU: a FAT disk made here (mtools, no root, no loop mount) holds the loader check
# application as the removable-media boot file and the drivers in \EFI\DRIVERS; U-Boot's distro
# boot starts the application, which loads, compares, starts and reports each driver
# (tests/uboot/loader_check). The test then requires every line it expects of that report.
#
#   boot_images_on_uboot.sh FIRMWARE_BUILD_DIR WORK_DIR [TIME_LIMIT_SECONDS]
#
# Exit status: 0 passed, 1 failed, 77 skipped (QEMU, the U-Boot ROM or the disk tools are missing,
# or QEMU cannot run here); the reason is printed.
set -uo pipefail
# mkfs.fat lives in /usr/sbin, which an ordinary user's PATH may leave out.
export PATH="$PATH:/usr/sbin:/sbin"
firmware=${1:?usage: boot_images_on_uboot.sh FIRMWARE_BUILD_DIR WORK_DIR [TIME_LIMIT_SECONDS]}
work=${2:?usage: boot_images_on_uboot.sh FIRMWARE_BUILD_DIR WORK_DIR [TIME_LIMIT_SECONDS]}
limit=${3:-300}
rom=${UBOOT_QEMU_X86_64_ROM:-/usr/lib/u-boot/qemu-x86_64/u-boot.rom}
drivers=(BoardPlatformDxe ImageSecurityDxe KavrelBootDxe)
app="$firmware/loader-check/LoaderCheck.efi"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in qemu-system-x86_64 mkfs.fat mmd mcopy; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs qemu-system-x86, dosfstools and mtools when it can)"
done
[ -r "$rom" ] || skip "no U-Boot ROM for qemu-x86_64 at $rom (Debian package u-boot-qemu)"
for f in "$app" "${drivers[@]/#/$firmware/}"; do
  f=${f%.efi}.efi
  [ -r "$f" ] || fail "$f is missing: build the firmware preset first (cmake --build --preset firmware)"
done

rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
part="$work/partition.img" disk="$work/disk.img" log="$work/serial.log"

# The EFI system partition: FAT16, 16 MiB, the application as the removable-media boot file.
mkfs.fat -C -n LOADERCHECK "$part" 16384 >/dev/null || fail "mkfs.fat failed"
export MTOOLS_SKIP_CHECK=1
mmd -i "$part" ::/EFI ::/EFI/BOOT ::/EFI/DRIVERS || fail "mmd failed"
mcopy -i "$part" "$app" ::/EFI/BOOT/BOOTX64.EFI || fail "mcopy of the application failed"
for d in "${drivers[@]}"; do
  mcopy -i "$part" "$firmware/$d.efi" "::/EFI/DRIVERS/$d.efi" || fail "mcopy of $d.efi failed"
done

# The disk: an MBR with one EFI system partition (type 0xEF) from sector 2048, then the
# partition. U-Boot's distro boot scans partitions, not a bare file system.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
start=2048
sectors=$(($(stat -c %s "$part") / 512))
truncate -s $(((start + sectors) * 512)) "$disk" || fail "cannot make the disk image"
dd if="$part" of="$disk" bs=512 seek=$start conv=notrunc status=none || fail "dd of the partition failed"
printf "\\x80\\xfe\\xff\\xff\\xef\\xfe\\xff\\xff$(le32 $start)$(le32 "$sectors")" |
  dd of="$disk" bs=1 seek=446 conv=notrunc status=none || fail "dd of the partition entry failed"
printf '\x55\xaa' | dd of="$disk" bs=1 seek=510 conv=notrunc status=none || fail "dd of the MBR signature failed"

# Headless, serial on the log, no network (the distro boot would try DHCP after the disk), no
# reboot: the application's ResetSystem at the end stops QEMU.
began=$(date +%s)
qemu-system-x86_64 -machine pc -accel tcg -m 256 -bios "$rom" -display none -monitor none -serial "file:$log" \
  -nic none -no-reboot -drive "if=virtio,format=raw,file=$disk" </dev/null >"$work/qemu.out" 2>&1 &
qemu=$!
while kill -0 "$qemu" 2>/dev/null; do
  grep -q 'loader-check: finished' "$log" 2>/dev/null && break
  (($(date +%s) - began >= limit)) && break
  sleep 1
done
# After the last line the application resets the machine; give QEMU a moment to end by itself.
for _ in 1 2 3 4 5; do kill -0 "$qemu" 2>/dev/null || break; sleep 1; done
ended="QEMU was still running"
if kill -0 "$qemu" 2>/dev/null; then
  kill "$qemu"
else
  ended="QEMU ended by itself (a reset, or a triple fault: a CPU exception nobody handled)"
fi
wait "$qemu" 2>/dev/null
elapsed=$(($(date +%s) - began))
tr -d '\r' <"$log" >"$work/serial.txt" 2>/dev/null

if ! grep -q 'U-Boot' "$work/serial.txt" 2>/dev/null; then
  # QEMU stopped before the firmware said anything: it cannot run here.
  skip "QEMU did not run U-Boot: $(head -c 400 "$work/qemu.out")"
fi
echo "=== U-Boot's serial console (${elapsed} s, limit ${limit} s) ==="
grep -E 'loader-check|exception|Exception|RIP|ERROR' "$work/serial.txt"
echo "=== end ==="
grep -q 'loader-check: finished' "$work/serial.txt" ||
  { tail -40 "$work/serial.txt"; fail "the application did not finish within ${limit} s; $ended"; }

# What the report must say, run by run. Without a HOB list every driver's constructor sequence
# (after KavrelBootDxe's check of the system table revision, 2.100 here) stops at the HOB list
# look-up with EFI_NOT_FOUND; with the application's HOB list it finds the PM timer marker, skips
# the settling wait and stops at the DXE services table, which this firmware does not offer either,
# with EFI_NOT_FOUND. Both leave nothing registered, and the firmware unloads the image. With the
# application's DXE services table beside the HOB list, each driver runs its start whole:
# BoardPlatformDxe registers its notifications, finds no "Setup" in U-Boot's store and no board
# protocols, and succeeds (an entry that failed after registering notifications would leave them
# pointing into an unloaded image; the board tells the "Setup" status on its trace channel);
# ImageSecurityDxe installs the two security protocols and the deferred image load protocol;
# KavrelBootDxe installs its request protocol on its image handle. Each then stays resident: it
# has no unload function, so UnloadImage is refused.
expect() { grep -qF -- "$1" "$work/serial.txt" || { echo "missing: $1"; missing=1; }; }
missing=0
expect "loader-check: SSE was off at entry"
expect "loader-check: SSE turned on before the drivers start"
expect "loader-check: the firmware offers no HOB list and no DXE services table"
failed="0x800000000000000E (Not Found), image unloaded"
resident="0x0 (Success), image still loaded"
runs=(
  "BoardPlatformDxe|without a HOB list|$failed|nothing"
  "BoardPlatformDxe|with our HOB list|$failed|nothing"
  "BoardPlatformDxe|with our HOB list and DXE services|$resident|nothing"
  "ImageSecurityDxe|without a HOB list|$failed|nothing"
  "ImageSecurityDxe|with our HOB list|$failed|nothing"
  "ImageSecurityDxe|with our HOB list and DXE services|$resident|Security2Arch (on a handle of its own) SecurityArch (on a handle of its own) DeferredImageLoad (on a handle of its own)"
  "KavrelBootDxe|without a HOB list|$failed|nothing"
  "KavrelBootDxe|with our HOB list|$failed|nothing"
  "KavrelBootDxe|with our HOB list and DXE services|$resident|ProvisioningRequest (on the image handle)"
)
for row in "${runs[@]}"; do
  IFS='|' read -r d run status published <<<"$row"
  at="loader-check: $d.efi $run:"
  expect "$at StartImage returned $status"
  grep -qxF "$at published: $published" "$work/serial.txt" ||
    { echo "$d.efi $run did not publish exactly: $published"; missing=1; }
  if [ "$status" = "$resident" ]; then expect "$at UnloadImage returned 0x8000000000000003 (Unsupported)"; fi
  line=$(grep -F "$at relocations:" "$work/serial.txt")
  [[ $line =~ ([0-9]+)\ DIR64\ sites,\ ([0-9]+)\ as\ the\ file.*\ 0\ differ,\ 0\ entries ]] &&
    ((BASH_REMATCH[1] > 0 && BASH_REMATCH[1] == BASH_REMATCH[2])) ||
    { echo "relocations of $d.efi $run not all as the file: ${line:-no line}"; missing=1; }
  grep -F "$at section bytes outside the sites:" "$work/serial.txt" | grep -q ' compared, 0 differ$' ||
    { echo "section bytes of $d.efi $run differ from the file (or were not compared)"; missing=1; }
done
expect "loader-check: after the last driver the firmware still answers"
if grep -qiE 'unhandled|exception|RIP:' "$work/serial.txt"; then echo "a CPU exception was reported"; missing=1; fi
((missing == 0)) || fail "U-Boot's report differs from what the drivers must do (serial log: $work/serial.txt)"
echo "PASSED: the three images loaded, relocated, started and ended as expected on U-Boot in ${elapsed} s"
