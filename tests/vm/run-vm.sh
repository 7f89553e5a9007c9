#!/usr/bin/env bash
# Boots a throw-away guest of the installed Debian kernel under QEMU (TCG), with the host's root
# file system shared read-only, runs one script inside it as root, and exits with its status.
#
# Usage: run-vm.sh [options] SCRIPT [ARGUMENTS...]
#   --artifacts DIR   where the guest may write (shared read-write, mounted at the same path);
#                     the serial console log and the guest's exit status land here too
#                     (default: ./vm-artifacts)
#   --cache DIR       where the initramfs is kept between runs (default: ./vm-cache)
#   --timeout SECS    hard limit for the whole boot, default 300; the guest stops the script
#                     20 seconds earlier so that it can still report
#   --memory MIB      guest memory, default 1024
#   --env NAME=VALUE  an environment variable for the script (repeatable)
#   --systemd         boot systemd as PID 1 instead (see below)
#
# SCRIPT runs with bash in the host's directory tree as seen by the guest, from the current
# directory, with ORVIK_VM_ARTIFACTS set. In the guest: /tmp, /run and /dev/shm are tmpfs; the
# kernel has vhci-hcd (USB/IP), usbhid, hid-generic and uhid loaded; no network, and no udevd
# unless the script starts one (start_udev in guest/lib.sh).
#
# With --systemd the host's tree is the lower layer of an overlay whose upper layer is a tmpfs
# (the guest may change anything, nothing reaches the host), and the initramfs hands over to the
# host's systemd: the target orvik-vm.target brings up udev, D-Bus and logind (what a log-in
# needs) and then runs SCRIPT as root in the oneshot unit orvik-vm-scenario.service, whose end
# powers the guest off. Units the guest has no use for (clock sync, journal flush to disk, binfmt,
# AppArmor, ...) are masked, and /etc/fstab and /etc/crypttab are empty: the host's disks are not
# there. The journal stays in /run; SCRIPT's output goes to the serial console too.
# Exit status: the script's, or 125 when the guest could not be built or booted, 124 when it did
# not report in time.
#
# The kernel is the newest /boot/vmlinuz-VERSION that has /lib/modules/VERSION (override with
# ORVIK_VM_KERNEL_VERSION). Needs qemu-system-x86, linux-image-amd64, busybox-static, cpio.
set -euo pipefail

artifacts=$PWD/vm-artifacts
cache=$PWD/vm-cache
timeout_s=300
memory=1024
envs=()
init=chroot
while [ $# -gt 0 ]; do
  case "$1" in
    --artifacts) artifacts=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --systemd) init=systemd; shift ;;
    --) shift; break ;;
    -*) echo "run-vm.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: run-vm.sh [options] SCRIPT [ARGUMENTS...]" >&2; exit 125; }
script=$(realpath "$1")
shift

die() { echo "run-vm.sh: $*" >&2; exit 125; }

for tool in qemu-system-x86_64 cpio gzip flock timeout; do
  command -v "$tool" >/dev/null || die "$tool is missing (packages: qemu-system-x86 cpio gzip util-linux coreutils)"
done
busybox=/bin/busybox
[ -x "$busybox" ] || die "busybox is missing (package busybox-static)"

# ---- Kernel -------------------------------------------------------------------------------
kver=${ORVIK_VM_KERNEL_VERSION:-}
if [ -z "$kver" ]; then
  for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sed 's|/boot/vmlinuz-||' | sort -V -r); do
    if [ -d "/lib/modules/$k" ]; then kver=$k; break; fi
  done
fi
[ -n "$kver" ] || die "no /boot/vmlinuz-VERSION with /lib/modules/VERSION (package linux-image-amd64)"
kernel=/boot/vmlinuz-$kver
moddir=/lib/modules/$kver
[ -r "$kernel" ] || die "cannot read $kernel"

# ---- Initramfs (cached) -------------------------------------------------------------------
# Modules to load, in this order; their dependencies come from modules.dep.
modules=(virtio_pci 9pnet_virtio 9p overlay vhci-hcd usbhid hid-generic uhid)

# The init program of the guest.
read -r -d '' guest_init <<'INIT' || true
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules.list); do
  insmod "/modules/$m" 2>/dev/null || echo "orvik-vm: insmod $m failed"
done
out=""; limit=280; keep=""; init=chroot
for word in $(cat /proc/cmdline); do
  case "$word" in
    orvik.out=*) out=${word#orvik.out=} ;;
    orvik.keep=*) keep=${word#orvik.keep=} ;;
    orvik.limit=*) limit=${word#orvik.limit=} ;;
    orvik.init=*) init=${word#orvik.init=} ;;
  esac
done
root=/host
report() {
  echo "ORVIK-VM-STATUS=$1"
  [ -n "$out" ] && [ -d "$root$out" ] && echo "$1" > "$root$out/guest-status"
  sync
  umount "$root$out" 2>/dev/null
  poweroff -f
}
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host || report 125
if [ "$init" = systemd ]; then
  # The host's tree under a tmpfs that takes every change; systemd mounts /proc, /sys and /dev.
  mkdir -p /layers /newroot
  mount -t tmpfs -o mode=755 tmpfs /layers
  mkdir -p /layers/upper /layers/work
  mount -t overlay -o lowerdir=/host,upperdir=/layers/upper,workdir=/layers/work overlay /newroot || report 125
  root=/newroot
else
  mount -t proc proc /host/proc
  mount -t sysfs sysfs /host/sys
  mount -t devtmpfs devtmpfs /host/dev
  mkdir -p /host/dev/shm /host/dev/pts
  mount -t tmpfs -o mode=1777 tmpfs /host/dev/shm
  mount -t devpts devpts /host/dev/pts
fi
# The guest's /tmp and /run are its own; folders of the run that live there on the host (a
# checkout or build below /tmp) stay visible through bind mounts of the host's copies.
mkdir -p /hidden/tmp /hidden/run
mount -o bind /host/tmp /hidden/tmp
mount -o bind /host/run /hidden/run
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
for dir in $(echo "$keep" | tr ':' ' '); do
  mkdir -p "$root$dir" && mount -o bind "/hidden$dir" "$root$dir" || echo "orvik-vm: cannot keep $dir"
done
mkdir -p "$root$out" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 artifacts "$root$out" || report 125
echo "orvik-vm: guest up after $(cut -d' ' -f1 /proc/uptime) s"
if [ "$init" = systemd ]; then
  units=/newroot/etc/systemd/system
  mkdir -p "$units"
  for unit in apparmor.service systemd-timesyncd.service systemd-pstore.service systemd-journal-flush.service \
      systemd-random-seed.service systemd-binfmt.service proc-sys-fs-binfmt_misc.automount \
      systemd-firstboot.service systemd-machine-id-commit.service systemd-modules-load.service \
      systemd-repart.service systemd-sysusers.service systemd-update-utmp.service systemd-remount-fs.service \
      systemd-fsck-root.service systemd-hwdb-update.service ldconfig.service keyboard-setup.service \
      console-setup.service dev-hugepages.mount sys-kernel-debug.mount sys-kernel-tracing.mount \
      sys-kernel-config.mount sys-fs-fuse-connections.mount; do
    ln -sf /dev/null "$units/$unit"
  done
  : > /newroot/etc/fstab
  : > /newroot/etc/crypttab
  # A host that is itself a container marks it so; the guest is a machine of its own.
  rm -f /newroot/.dockerenv /newroot/.containerenv
  ln -sf orvik-vm.target "$units/default.target"
  cat > "$units/orvik-vm.target" <<UNIT
[Unit]
Description=The test guest: what a log-in needs, and the scenario
Requires=basic.target
Wants=orvik-vm-scenario.service
After=basic.target
AllowIsolate=yes
UNIT
  cat > "$units/orvik-vm-scenario.service" <<UNIT
[Unit]
Description=The test scenario
Wants=dbus.service systemd-logind.service
After=basic.target dbus.service systemd-logind.service
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/sh /etc/orvik-vm-scenario
StandardOutput=journal+console
StandardError=journal+console
TimeoutStartSec=infinity
UNIT
  # The scenario stops before the host's limit (counted from the boot), so that it still reports.
  cat > /newroot/etc/orvik-vm-scenario <<SCRIPT
echo "orvik-vm: scenario unit started after \$(cut -d' ' -f1 /proc/uptime) s"
timeout \$(( $limit - \$(cut -d. -f1 /proc/uptime) )) /usr/bin/env -i \\
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb LANG=C.UTF-8 \\
  /bin/bash "$out/guest-command.sh"
status=\$?
echo "ORVIK-VM-STATUS=\$status"
echo "\$status" > "$out/guest-status"
sync
exit \$status
SCRIPT
  umount /proc /sys 2>/dev/null
  exec switch_root /newroot /lib/systemd/systemd
fi
timeout "$limit" chroot /host /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root TERM=dumb LANG=C.UTF-8 /bin/bash "$out/guest-command.sh"
report $?
INIT

key=$( { echo "$kver"; printf '%s\n' "${modules[@]}"; echo "$guest_init"; sha256sum "$busybox"; } | sha256sum | cut -c1-16)
initrd=$cache/initramfs-$kver-$key.cpio.gz
mkdir -p "$cache"
(
  flock 9
  if [ ! -s "$initrd" ]; then
    echo "run-vm.sh: building $initrd" >&2
    staging=$(mktemp -d)
    trap 'rm -rf "$staging"' EXIT
    mkdir -p "$staging"/{bin,proc,sys,dev,host,modules}
    cp "$busybox" "$staging/bin/busybox"
    printf '%s\n' "$guest_init" > "$staging/init"
    chmod 755 "$staging/init"
    # Dependencies first, each module once.
    declare -A seen=()
    order=()
    add_module() {
      local name=${1//-/_} path deps d
      path=$(awk -v n="$name" -F: '{ f=$1; sub(/.*\//, "", f); sub(/\.ko(\.(xz|zst|gz))?$/, "", f); gsub(/-/, "_", f); if (f == n) { print $1; exit } }' "$moddir/modules.dep")
      [ -n "$path" ] || { grep -qw "$name" "$moddir/modules.builtin" 2>/dev/null && return 0; die "module $1 not found for $kver"; }
      [ -n "${seen[$path]:-}" ] && return 0
      seen[$path]=1
      deps=$(awk -v p="$path" -F': *' '$1 == p { print $2; exit }' "$moddir/modules.dep")
      for d in $deps; do
        d=${d##*/}; d=${d%%.ko*}
        add_module "$d"
      done
      order+=("$path")
    }
    for m in "${modules[@]}"; do add_module "$m"; done
    for path in "${order[@]}"; do
      base=${path##*/}
      case "$base" in
        *.ko.xz) xz -dc "$moddir/$path" > "$staging/modules/${base%.xz}"; base=${base%.xz} ;;
        *.ko.zst) zstd -qdc "$moddir/$path" > "$staging/modules/${base%.zst}"; base=${base%.zst} ;;
        *.ko.gz) gzip -dc "$moddir/$path" > "$staging/modules/${base%.gz}"; base=${base%.gz} ;;
        *) cp "$moddir/$path" "$staging/modules/$base" ;;
      esac
      echo "$base" >> "$staging/modules.list"
    done
    (cd "$staging" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$initrd.tmp"
    mv "$initrd.tmp" "$initrd"
  fi
) 9>"$cache/.lock"
[ -s "$initrd" ] || die "no initramfs"

# ---- The run --------------------------------------------------------------------------------
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
rm -f "$artifacts/guest-status" "$artifacts/serial.log"
{
  echo "#!/bin/bash"
  printf 'cd %q || exit 125\n' "$PWD"
  printf 'export ORVIK_VM_ARTIFACTS=%q\n' "$artifacts"
  for e in "${envs[@]}"; do printf 'export %q\n' "$e"; done
  printf 'exec /bin/bash %q' "$script"
  for a in "$@"; do printf ' %q' "$a"; done
  echo
} > "$artifacts/guest-command.sh"

# Folders below /tmp or /run that the guest must see: the checkout, the working folder and the
# folders of every program named in the environment.
keep=""
top=$(realpath "$(dirname "$0")/../..")
for p in "$top" "$PWD" "$(dirname "$script")"; do
  case "$p" in /tmp/*|/run/*) keep="$keep:$p" ;; esac
done
for e in "${envs[@]}"; do
  v=${e#*=}
  case "$v" in /tmp/*|/run/*) keep="$keep:$(dirname "$v")" ;; esac
done
keep=${keep#:}

limit=$((timeout_s > 60 ? timeout_s - 20 : timeout_s * 2 / 3))
boot="orvik.init=$init"
[ "$init" = systemd ] && boot="$boot systemd.unit=orvik-vm.target"
start=$(date +%s)
set +e
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 \
  -accel tcg -cpu max -smp 1 -m "$memory" \
  -display none -monitor none -no-reboot -nic none \
  -chardev stdio,id=console,signal=off -serial chardev:console \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3 mitigations=off usbcore.autosuspend=-1 orvik.out=$artifacts orvik.limit=$limit${keep:+ orvik.keep=$keep} $boot" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$artifacts,mount_tag=artifacts,security_model=none,multidevs=remap" \
  </dev/null 2>&1 | tee "$artifacts/serial.log"
qemu_status=${PIPESTATUS[0]}
set -e
echo "run-vm.sh: guest ran $(( $(date +%s) - start )) s (qemu status $qemu_status)" >&2

status=""
[ -s "$artifacts/guest-status" ] && status=$(tr -dc '0-9' < "$artifacts/guest-status")
[ -n "$status" ] || status=$(tr -d '\r' < "$artifacts/serial.log" | sed -n 's/^ORVIK-VM-STATUS=\([0-9]*\)$/\1/p' | tail -n1)
if [ -z "$status" ]; then
  if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    echo "run-vm.sh: the guest did not finish within $timeout_s s" >&2
    exit 124
  fi
  echo "run-vm.sh: the guest reported no status" >&2
  exit 125
fi
exit "$status"
