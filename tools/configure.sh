#!/bin/sh
# cmake's configure step with the given arguments. A build tree that another generator made (the
# mingw presets built with Unix Makefiles before Ninja) is configured afresh: cmake refuses to
# change the generator of an existing tree, and would stop every make target that configures it.
# Usage: tools/configure.sh <cmake arguments>...
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if cmake "$@" >"$out" 2>&1; then
    cat "$out"
    exit 0
fi
if grep -q "Does not match the generator used previously" "$out"; then
    echo "configure: that build tree was made by another generator; configuring it afresh"
    cmake --fresh "$@"
    exit
fi
cat "$out" >&2
exit 1
