#!/usr/bin/env bash
# Builds what the guest tests boot: Debian's kernel and an initramfs that holds busybox, the
# USB serial modules, romwell-run with its libraries, the guest's /init (guest-init.sh) and the
# image the scenarios upload.
#
#   tests/guest/make-image.sh BUILD_DIR
#
# Writes BUILD_DIR/guest/vmlinuz, BUILD_DIR/guest/initramfs.cpio.gz and
# BUILD_DIR/guest/payload.bin. The kernel package is downloaded once into
# BUILD_DIR/guest/cache (apt-get download, its kernel and USB drivers unpacked with dpkg-deb:
# nothing is installed on this machine). Exits 77 with the reason (also left in
# BUILD_DIR/guest/skip-reason) when QEMU, busybox-static or the kernel package cannot be had,
# so that ctest reports the guest tests as skipped, not passed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: make-image.sh BUILD_DIR}" && pwd)"
out="$build/guest"
cache="$out/cache"
mkdir -p "$out"
# A skip leaves its reason for the scenarios, which then skip with it too.
rm -f "$out/skip-reason"
skip() { echo "SKIP: $*"; echo "$*" >"$out/skip-reason"; exit 77; }

# ROMWELL_GUEST_QEMU names another QEMU (run_guest.py reads it too).
qemu="${ROMWELL_GUEST_QEMU:-qemu-system-x86_64}"
command -v "$qemu" >/dev/null || skip "$qemu is not installed (scripts/ensure-packages.sh qemu-system-x86)"
# The guest has no C library of its own for busybox: it must be the static one (ldd fails on it).
if [ ! -x /bin/busybox ] || ldd /bin/busybox >/dev/null 2>&1; then
  skip "a static busybox is not installed (scripts/ensure-packages.sh busybox-static)"
fi
for tool in cpio gzip strip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
romwell_run="$build/bin/romwell-run"
[ -x "$romwell_run" ] || { echo "make-image.sh: $romwell_run is not built" >&2; exit 1; }

mkdir -p "$cache"
# The kernel: the package linux-image-amd64 depends on, taken once. A download that fails
# (no network, no such package) skips; a package that downloaded and does not unpack fails.
kernel_dir="$cache/kernel"
if [ ! -f "$kernel_dir/done" ]; then
  package="$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
  [ -n "$package" ] || skip "apt-cache knows no linux-image-amd64 (apt-get update first?)"
  rm -rf "$kernel_dir" "$cache"/*.deb
  download() { (cd "$cache" && apt-get download -q "$package" >"$cache/download.log" 2>&1); }
  # A list older than the mirror names a version that has gone: read it anew once (as root).
  if ! download && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    package="$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
    download || skip "apt-get download $package failed: $(tail -n 1 "$cache/download.log")"
  fi
  ls "$cache"/"$package"_*.deb >/dev/null 2>&1 ||
    skip "apt-get download $package failed: $(tail -n 1 "$cache/download.log")"
  # Only the kernel and the USB drivers are kept (the whole tree is some 400 MB).
  mkdir -p "$kernel_dir"
  dpkg-deb --fsys-tarfile "$cache"/"$package"_*.deb |
    tar -x -C "$kernel_dir" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*'
  rm -f "$cache"/*.deb
  touch "$kernel_dir/done"
fi
vmlinuz="$(ls "$kernel_dir"/boot/vmlinuz-* | head -n 1)"
modules="$(ls -d "$kernel_dir"/lib/modules/* | head -n 1)"
release="$(basename "$modules")"

root="$(mktemp -d "$out/root.XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,lib/modules,data,etc}

# busybox and its applets.
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# The modules the FTDI adapter needs, each after those its modinfo names as its dependencies.
declare -A loaded=()
order=()
module_file() {
  local name="$1" found
  found="$(find "$modules/kernel" \( -name "$name.ko*" -o -name "${name//-/_}.ko*" \
    -o -name "${name//_/-}.ko*" \) | head -n 1)"
  [ -n "$found" ] || { echo "make-image.sh: no module $name in $release" >&2; exit 1; }
  echo "$found"
}
add_module() {
  local name="$1" file deps dep
  [ -n "${loaded[$name]:-}" ] && return
  loaded[$name]=1
  file="$(module_file "$name")"
  case "$file" in
    *.ko.xz) deps="$(xz -dc "$file" | tr '\0' '\n' | sed -n 's/^depends=//p')" ;;
    *.ko.zst) deps="$(zstd -dcq "$file" | tr '\0' '\n' | sed -n 's/^depends=//p')" ;;
    *) deps="$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p')" ;;
  esac
  for dep in ${deps//,/ }; do add_module "$dep"; done
  cp "$file" "$root/lib/modules/"
  order+=("$(basename "$file")")
}
for module in xhci-pci ftdi_sio; do add_module "$module"; done
printf '%s\n' "${order[@]}" >"$root/lib/modules/order"

# romwell-run without its debugging sections, and every library ldd names with the loader.
strip -o "$root/bin/romwell-run" "$romwell_run"
ldd "$romwell_run" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
mkdir -p "$root/lib64"
[ -e "$root/lib64/ld-linux-x86-64.so.2" ] || cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"

# The guest's side: /init and a 150 KiB image of fixed pseudo-random bytes
# (more than the drivers' queues and the pseudo-terminal's buffer hold).
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"
python3 - "$out/payload.bin" <<'EOF'
import random, sys
rng = random.Random(20261216)
with open(sys.argv[1], "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(150 * 1024 + 123)))
EOF
cp "$out/payload.bin" "$root/data/fw.bin"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out/initramfs.cpio.gz.new"
mv "$out/initramfs.cpio.gz.new" "$out/initramfs.cpio.gz"
cp "$vmlinuz" "$out/vmlinuz"
echo "guest image: $out/initramfs.cpio.gz ($(du -h "$out/initramfs.cpio.gz" | cut -f1)), kernel $release, modules: ${order[*]}"
