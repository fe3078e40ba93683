#!/bin/sh
# Runs clang-tidy (checks in .clang-tidy) over the C++ sources of the given folders, using the
# compile commands of a mingw build tree.  Usage: tools/lint.sh <builddir> <folder>...
#
# tools/lint.sh --layers [source root] needs no build tree: the tool's folders include one way,
# each from itself (and system headers) and from these only, so that each layer builds and tests
# without those above it:
#   win/      nothing else: the Windows layer
#   decoder/  win/
#   output/   win/
#   run/      win/ decoder/ output/
#   driver/   win/ decoder/ output/ run/
#   standin/  nothing else: the stand-in library lays out its tables without the tool's headers
# It names each include that points another way (file:line: the include) and fails.
set -e
if [ "$1" = --layers ]; then
    root=${2:-$(dirname "$0")/..}
    cd "$root"
    # A quoted include's first folder, or an angle one's that names a folder of the tool; one with
    # no folder is from the includer's own folder (or generated for it), and ../ is taken from there.
    # shellcheck disable=SC2046 # the tool's file names have no blanks
    set -- $(find win decoder output run driver standin \( -name '*.h' -o -name '*.cpp' \) -print | sort)
    [ $# -gt 0 ] || { echo "layers: no sources in $(pwd)" >&2; exit 1; }
    awk '
        BEGIN {
            below["win"] = " win "
            below["decoder"] = " win decoder "
            below["output"] = " win output "
            below["run"] = " win decoder output run "
            below["driver"] = " win decoder output run driver "
            below["standin"] = " standin "
        }
        FNR == 1 { from = FILENAME; sub(/\/.*/, "", from) }
        /^[ \t]*#[ \t]*include[ \t]*["<]/ {
            line = $0
            sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
            quoted = substr(line, 1, 1) == "\""
            path = substr(line, 2)
            sub(/[">].*/, "", path)
            if (path !~ /\//) next
            if (path ~ /^\.\.?\//) {
                dir = FILENAME
                sub(/\/[^\/]*$/, "", dir)
                path = dir "/" path
                while (sub(/[^\/.][^\/]*\/\.\.\//, "", path) || sub(/\/\.\//, "/", path)) {}
                quoted = 1
            }
            to = path
            sub(/\/.*/, "", to)
            if (!quoted && !(to in below)) next
            checked++
            if (index(below[from], " " to " ")) next
            printf "%s:%d: %s\n", FILENAME, FNR, $0
            bad++
        }
        END {
            if (bad) {
                printf "layers: %d of %d includes point up or across (tools/lint.sh says which way is down)\n", bad, checked
                exit 1
            }
            printf "layers: all %d includes of win/ decoder/ output/ run/ driver/ standin/ point one way\n", checked
        }' "$@"
    exit
fi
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
