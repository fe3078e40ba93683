#!/bin/sh
# Runs clang-tidy (checks in .clang-tidy) over the C++ sources of the given folders, using the
# compile commands of a mingw build tree.  Usage: tools/lint.sh <builddir> <folder>...
set -e
build=$1
shift
[ -f "$build/compile_commands.json" ] || {
    echo "no $build/compile_commands.json; configure with the mingw preset first" >&2
    exit 1
}
# clang parses for the MinGW target with its own builtin headers, but with the C++ library of the
# cross compiler that builds the code; the Windows headers it finds in the MinGW sysroot itself.
cxx=x86_64-w64-mingw32-g++-posix
set -- $(find "$@" -name '*.cpp' | sort)
args="--extra-arg-before=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++"
for dir in $($cxx -xc++ -E -v /dev/null 2>&1 | sed -n 's|^ \(/.*/include/c++.*\)|\1|p'); do
    args="$args --extra-arg=-isystem$dir"
done
# One clang-tidy per file, in parallel; only the diagnostics are shown, not the per-file tally.
export build args
printf '%s\n' "$@" | xargs -P "$(nproc 2>/dev/null || echo 2)" -n 1 sh -c '
    out=$(clang-tidy -p "$build" --quiet $args "$0" 2>&1) && status=0 || status=1
    printf "%s\n" "$out" | grep -v "^[0-9]* warnings\{0,1\} generated\.$" | grep . || true
    exit $status'
