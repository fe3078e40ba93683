#!/bin/sh
# A small tmpfs for tests that need a file system that really fills up.
#   tools/tmpfs.sh mount DIR SIZE   (SIZE as mount takes it, e.g. 2m)
#   tools/tmpfs.sh umount DIR
# Where mounting is refused it says so and succeeds: DIR is then a plain folder, and the tests
# that need a full disk see that its size is not SIZE and skip.
set -u
action=${1:-}
dir=${2:-}
if [ -z "$dir" ] || { [ "$action" = mount ] && [ -z "${3:-}" ]; }; then
  echo "usage: tools/tmpfs.sh mount DIR SIZE | umount DIR" >&2
  exit 2
fi
case $action in
mount)
  mkdir -p "$dir" || exit 1
  if mountpoint -q "$dir"; then umount "$dir" || umount -l "$dir"; fi
  if ! mount -t tmpfs -o "size=$3,mode=0777" raw2ppm-test "$dir" 2>/dev/null; then
    echo "tools/tmpfs.sh: cannot mount a tmpfs at $dir; the tests that need it will skip" >&2
  fi
  ;;
umount)
  if mountpoint -q "$dir"; then umount "$dir" 2>/dev/null || umount -l "$dir"; fi
  ;;
*)
  echo "usage: tools/tmpfs.sh mount DIR SIZE | umount DIR" >&2
  exit 2
  ;;
esac
exit 0
