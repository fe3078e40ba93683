#!/bin/sh
# make demo: runs raw2ppm.exe in clip mode next to the stand-in library on a synthetic clip, under
# Wine, and makes a PNG contact sheet of the frames it wrote.  Usage: standin/demo.sh [builddir]
set -e
build=${1:-build/mingw}
demo=demo
export WINEDEBUG=-all

rm -rf "$demo"
mkdir -p "$demo/frames"
cp "$build/bin/raw2ppm.exe" "$build/standin/BlackmagicRawAPI.dll" "$demo/"
# 10 seconds at 24 fps in full HD; the tool decodes at one eighth, 240 x 135.
cat >"$demo/sample.braw" <<'CLIP'
RAW2PPM STANDIN CLIP 1
frames 240
rate 24
size 1920 1080
workers 4
CLIP

# 3 frames a second for 4 seconds: every 8th frame, 12 files.
(cd "$demo" && /usr/lib/wine/wine64 raw2ppm.exe --clip sample.braw frames 3 4)

# Contact sheet: rows of four frames, stacked.
rows=""
set -- "$demo"/frames/f_*.ppm
row=0
while [ $# -gt 0 ]; do
    row=$((row + 1))
    tiles=""
    for _ in 1 2 3 4; do
        [ $# -gt 0 ] || break
        tiles="$tiles $1"
        shift
    done
    # shellcheck disable=SC2086
    pnmcat -lr $tiles >"$demo/row$row.ppm"
    rows="$rows $demo/row$row.ppm"
done
# shellcheck disable=SC2086
pnmcat -tb -white $rows | pnmtopng >"$demo/contact-sheet.png"
# shellcheck disable=SC2086
rm -f $rows

count=$(ls "$demo/frames" | wc -l)
echo "raw2ppm.exe wrote $count frames to $(pwd)/$demo/frames"
echo "contact sheet: $(pwd)/$demo/contact-sheet.png"
