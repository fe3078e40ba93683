#!/bin/bash
# What a card holds, clip by clip, once its tasks have ended (submit-card chains it to the array
# with --dependency=afterany; it runs as well by hand, anywhere raw2ppm runs):
#
#   card-summary.sbatch <framesRoot> <fps> <seconds> <clips.txt>
#
# One line a clip, in the list's order: "complete, 12 frames", "missing 3 of 12 frames (first
# f_00004.ppm)" or "failed: ..." (not there or not a clip, or no frame count), then how many are
# complete. Ends 0 only when every clip is. A clip's planned frames are the frames card.sbatch
# asks for, from its --info (fps x seconds, one every step, up to the clip's end); what the
# folder holds under those names counts, each written whole by a --resume run.
#SBATCH --job-name=raw2ppm-summary
#SBATCH --output=card-summary-%j.log

if [ $# != 4 ]; then
    echo "usage: card-summary.sbatch <framesRoot> <fps> <seconds> <clips.txt>" >&2
    exit 2
fi
root=$1 fps=$2 seconds=$3 list=$4
for number in "$fps" "$seconds"; do
    case $number in
    *[!0-9]* | 0* | "")
        echo "fps and seconds must be whole numbers above 0: $fps $seconds" >&2
        exit 2 ;;
    esac
done
case $(uname -s) in
MINGW* | MSYS* | CYGWIN*) default=raw2ppm.exe ;;
*) default="wine /opt/raw2ppm/raw2ppm.exe" ;;
esac
read -r -a raw2ppm <<<"${RAW2PPM:-$default}"
: "${WINEDEBUG=-all}"
export WINEDEBUG
[ -n "${WINEPREFIX:-}" ] && mkdir -p "$WINEPREFIX"

stem() { # the clip's folder name, as raw2ppm makes it: no folder, no last extension
    local name=${1##*[/\\]}
    local bare=${name%.*}
    [ "$bare" != "$name" ] && [ -n "${bare//./}" ] && name=$bare
    while [ "${name%[. ]}" != "$name" ]; do name=${name%[. ]}; done
    printf '%s' "$name"
}

planned() { # planned <clip>: how many frames a task asks for, or a reason on standard output
    local info status rate length step
    info=$("${raw2ppm[@]}" --info "$1" 2>/dev/null)
    status=$?
    case $status in
    0) ;;
    6) echo "not there, or not a clip"; return 1 ;;
    *) echo "raw2ppm --info ended with status $status"; return 1 ;;
    esac
    info=$(printf '%s\n' "$info" | tr -d '\r')
    rate=$(printf '%s\n' "$info" | sed -n 's/^frame_rate=//p')
    length=$(printf '%s\n' "$info" | sed -n 's/^frame_count=//p')
    case $length in
    *[!0-9]* | "" | 0) echo "no frame count ($length)"; return 1 ;;
    esac
    step=$(rate=$rate fps=$fps awk 'BEGIN {
        s = int(ENVIRON["rate"] / ENVIRON["fps"] + 0.5); print (s < 1 ? 1 : s) }')
    length=$(((length + step - 1) / step))
    echo $((length < fps * seconds ? length : fps * seconds))
}

clips=$("${raw2ppm[@]}" --list-clips "@$list") || {
    echo "raw2ppm could not list the clips of $list (status $?)" >&2
    exit 1
}
total=0 complete=0
while IFS= read -r clip; do
    clip=${clip%$'\r'}
    total=$((total + 1))
    if ! frames=$(planned "$clip"); then
        echo "$clip: failed: $frames"
        continue
    fi
    folder=$root/$(stem "$clip")
    missing=0 first=
    for ((n = 1; n <= frames; n++)); do
        name=$(printf 'f_%05d.ppm' "$n")
        [ -f "$folder/$name" ] && continue
        missing=$((missing + 1))
        first=${first:-$name}
    done
    if [ "$missing" = 0 ]; then
        echo "$clip: complete, $frames frames"
        complete=$((complete + 1))
    else
        echo "$clip: missing $missing of $frames frames (first $first)"
    fi
done <<<"$clips"
echo "$complete of $total clips complete"
[ "$complete" = "$total" ]
