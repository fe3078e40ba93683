#!/bin/sh
# make demo: runs raw2ppm.exe in clip mode next to the stand-in library on a synthetic clip, under
# Wine: twelve frames as PPM files, and the same twelve as one PNG contact sheet that raw2ppm lays
# out itself (--sheet).  Usage: standin/demo.sh [builddir]
set -e
build=${1:-build/mingw}
demo=demo
export WINEDEBUG=-all

rm -rf "$demo"
mkdir -p "$demo/frames"
cp "$build/bin/raw2ppm.exe" "$build/standin/BlackmagicRawAPI.dll" "$demo/"
# 10 seconds at 24 fps in full HD; the tool decodes at one eighth, 240 x 135. Each image shows its
# source frame's number, so that the sheet shows its order at a glance.
cat >"$demo/sample.braw" <<'CLIP'
RAW2PPM STANDIN CLIP 1
frames 240
rate 24
size 1920 1080
workers 4
numbers large
CLIP

# 3 frames a second for 4 seconds: every 8th frame, 12 files, and one sheet of them in rows of four.
(cd "$demo" && /usr/lib/wine/wine64 raw2ppm.exe --clip sample.braw frames 3 4)
(cd "$demo" && /usr/lib/wine/wine64 raw2ppm.exe --sheet 4x3 --name contact-sheet-%d.png \
    --clip sample.braw . 3 4)

count=$(ls "$demo/frames" | wc -l)
echo "raw2ppm.exe wrote $count frames to $(pwd)/$demo/frames"
echo "contact sheet: $(pwd)/$demo/contact-sheet-1.png"
