#!/bin/sh
# What Visual Studio would refuse, checked without Windows: clang in MSVC mode compiles every
# object of every target (tool, stand-in, tests, GoogleTest, benchmarks) with the build's if(MSVC)
# flags over the MinGW-w64 headers (cmake/clang-cl.cmake), and a grep finds what clang accepts
# even in MSVC mode but Visual Studio does not. Nothing is linked: that needs Windows' libraries.
# Usage: tools/msvc-check.sh [build folder]
set -e
cd "$(dirname "$0")/.."
build=${1:-build/msvc-check}

# GCC-only constructs and POSIX or GCC headers, in the sources of the tool, the stand-in, the tests
# and the benchmarks.
gcc_only='__attribute__|__builtin_|__PRETTY_FUNCTION__|__int128|\b(__)?typeof(__)?\b'
gcc_only="$gcc_only"'|#[[:space:]]*pragma[[:space:]]+GCC|#[[:space:]]*include_next'
gcc_only="$gcc_only"'|<(cpuid|x86intrin|unistd|pthread)\.h>'
if find win decoder output run driver standin tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.rc' \) \
    -print0 | xargs -0 grep -nE "$gcc_only"; then
    echo "msvc-check: the lines above use what Visual Studio does not accept" >&2
    exit 1
fi

# The toolchain is read on the first configure only; CMake warns of it given again.
toolchain=-DCMAKE_TOOLCHAIN_FILE=cmake/clang-cl.cmake
[ -f "$build/CMakeCache.txt" ] && toolchain=
# shellcheck disable=SC2086
cmake -G Ninja -S . -B "$build" $toolchain -DCMAKE_BUILD_TYPE=Release -DRAW2PPM_BENCH=ON >/dev/null
# Every object and compiled resource; programs and DLLs are only touched (cmake/clang-cl-objects.cmake).
ninja -C "$build" -j "${JOBS:-4}" >"$build/objects.log" 2>&1 || {
    cat "$build/objects.log" >&2
    echo "msvc-check: an object does not compile in MSVC mode" >&2
    exit 1
}
objects=$(grep -cE '^\[[0-9]+/[0-9]+\] Building (CXX|C|RC) object' "$build/objects.log" || true)
echo "msvc-check: every object compiles in MSVC mode ($objects compiled now); nothing is linked"
