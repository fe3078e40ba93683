#!/bin/sh
# Installs what the build and the tests need, when it can (root on Debian); otherwise says what.
set -e
packages=""
need() { # need <package> <file or command that it provides>
    case "$2" in
    /*) [ -e "$2" ] || packages="$packages $1" ;;
    *) command -v "$2" >/dev/null 2>&1 || packages="$packages $1" ;;
    esac
}
need cmake cmake
need make make
# The presets build with Ninja, as make msvc-check does.
need ninja-build ninja
need g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix
need wine64 /usr/lib/wine/wine64
need wine wine
need googletest /usr/src/googletest/CMakeLists.txt
need netpbm pamfile
# JPEG files: stb's image writer, header-only, compiled into the exe.
need libstb-dev /usr/include/stb/stb_image_write.h
need ffmpeg ffmpeg
need python3 python3
need clang-format clang-format
need clang-tidy clang-tidy
need locales /usr/share/i18n/SUPPORTED
# make msvc-check: clang-cl (beside clang), lld-link, llvm-lib, llvm-rc.
need clang clang
need lld lld-link
need llvm llvm-rc
# A one-node Slurm cluster for the farm test (tests/farm).
need slurmctld /usr/sbin/slurmctld
need slurmd /usr/sbin/slurmd
need slurm-client /usr/bin/sbatch
need munge /usr/sbin/munged
for extra in "$@"; do need "${extra%%:*}" "${extra#*:}"; done
# The non-ASCII end-to-end cases run under locales whose Windows code page is not UTF-8 (Wine takes
# it from the locale): Russian (1251) and German (1252).
make_locales() {
    for name in ru_RU de_DE; do
        locale -a 2>/dev/null | grep -qx "$name.utf8" && continue
        if [ "$(id -u)" = 0 ]; then
            echo "making locale $name.UTF-8"
            localedef -i "$name" -c -f UTF-8 "$name.UTF-8"
        else
            echo "missing locale; make it with: sudo localedef -i $name -f UTF-8 $name.UTF-8" >&2
            exit 1
        fi
    done
}
if [ -z "$packages" ]; then
    make_locales
    exit 0
fi
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing:$packages"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $packages >/dev/null
else
    echo "missing packages; install them with: sudo apt-get install$packages" >&2
    exit 1
fi
make_locales
