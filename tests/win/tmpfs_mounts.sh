#!/bin/sh
# tmpfs_mounts.sh mount|unmount DIR: the small file systems of the unpacking
# fault tests, set up and taken down as a ctest fixture.
#   DIR/full      a 1 MiB tmpfs, a temp folder the launcher can fill
#   DIR/readonly  a tmpfs mounted read-only, a temp folder nothing can be made in
# Each holds the empty file .ombrix-tmpfs once it is ready. Where mounting is
# not permitted (not root, a container without CAP_SYS_ADMIN), DIR/NAME.unavailable
# says why and the tests skip; so this script itself always succeeds.
set -u
action=$1
dir=$2
names="full readonly"
marker=.ombrix-tmpfs

unmount_all() {
  for name in $names; do
    if mountpoint -q "$dir/$name" 2>/dev/null; then
      umount "$dir/$name" 2>/dev/null || umount -l "$dir/$name"
    fi
    rm -f "$dir/$name.unavailable" "$dir/$name/$marker"
  done
}

unavailable() {
  printf '%s\n' "$2" >"$dir/$1.unavailable"
}

case $action in
  mount)
    mkdir -p "$dir"
    # A run that was killed may have left its mounts behind.
    unmount_all
    for name in $names; do
      mkdir -p "$dir/$name"
      if ! reason=$(mount -t tmpfs -o size=1m,mode=0755 "ombrix-$name" "$dir/$name" 2>&1); then
        unavailable "$name" "mount -t tmpfs failed: $reason"
        continue
      fi
      : >"$dir/$name/$marker"
      if [ "$name" = readonly ] && ! reason=$(mount -o remount,ro "$dir/$name" 2>&1); then
        umount "$dir/$name"
        unavailable "$name" "mount -o remount,ro failed: $reason"
      fi
    done
    ;;
  unmount)
    unmount_all
    for name in $names; do
      rmdir "$dir/$name" 2>/dev/null
    done
    ;;
  *)
    echo "usage: $0 mount|unmount DIR" >&2
    exit 2
    ;;
esac
exit 0
