#!/bin/bash
# Runs many short runs of raw2ppm.exe from BUILD (bin/ and standin/), PARALLEL at once, and counts
# those that did not end within 60 s: a stress for hangs at the end of a run, which show rarely
# (before the thread_local buffers went, about 1 run in 1 500 of this kind hung at exit).
# Not part of the suite: it takes minutes.
# Usage: tools/exit_stress.sh BUILD [RUNS [PARALLEL]]
set -eu
build=$(realpath "$1")
runs=${2:-3000}
parallel=${3:-15}
work=$(mktemp -d /dev/shm/raw2ppm-exit-stress.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/raw2ppm.exe" "$build/standin/BlackmagicRawAPI.dll" "$work/"
# 1920x1080 (an eighth decoded), fast decodes on 15 workers, 12 frames a run.
printf 'RAW2PPM STANDIN CLIP 1\nframes 240\nrate 24\nsize 1920 1080\nworkers 15\nfast\n' \
    > "$work/clip.braw"
one() {
    local out="$work/run$1"
    mkdir "$out"
    local status=0
    WINEDEBUG=-all timeout -k 5 60 /usr/lib/wine/wine64 "$work/raw2ppm.exe" --clip \
        "Z:${work//\//\\}\\clip.braw" "Z:${out//\//\\}" 2 6 >/dev/null 2>&1 || status=$?
    echo "$status" >> "$work/status"
    rm -rf "$out"
}
export -f one
export work
seq 1 "$runs" | xargs -P "$parallel" -I{} bash -c 'one {}'
echo "runs $(wc -l < "$work/status"), hung $(grep -cE '^(124|137)$' "$work/status" || true)," \
     "other failures $(grep -cvE '^(0|124|137)$' "$work/status" || true)"
