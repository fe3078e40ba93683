#!/bin/bash
# A long clip in ranges as a Slurm job array: task k (from 0) writes the k-th range of
# <fps> x <seconds> frames into one <framesDir>, numbered on from the ranges before it, with
# --resume --strict, and retries from raw2ppm's status.
#
#   sbatch --array=0-N%K ranges.sbatch <input.braw> <framesDir> <fps> <seconds>
#
# A range is fps x seconds frames, one every step source frames (the clip's rate divided by fps,
# rounded): task k takes --start fps x seconds x step x k and --start-number fps x seconds x k + 1.
# The clip needs N + 1 tasks for frame_count / (fps x seconds x step) rounded up.
# RAW2PPM is how a node runs raw2ppm (words split at blanks), RAW2PPM_RETRIES how many times a
# task may be requeued (3). Each task's lines go to ranges-<job>_<task>.log in the submit folder.
#SBATCH --job-name=raw2ppm-ranges
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=ranges-%A_%a.log

if [ $# != 4 ]; then
    echo "usage: sbatch --array=0-N%K ranges.sbatch <input.braw> <framesDir> <fps> <seconds>" >&2
    exit 2
fi
clip=$1 dir=$2 fps=$3 seconds=$4
task=${SLURM_ARRAY_TASK_ID:-0}

# ---- begin: the same in card.sbatch and ranges.sbatch, how raw2ppm runs and what its status means
# (kept one text by tests/farm/same_block.sh: Slurm runs a batch script as a lone copy in its
# spool, where no file of this folder is beside it to source)
case $(uname -s) in
MINGW* | MSYS* | CYGWIN*) default=raw2ppm.exe ;;
*) default="wine /opt/raw2ppm/raw2ppm.exe" ;;
esac
read -r -a raw2ppm <<<"${RAW2PPM:-$default}"
retries=${RAW2PPM_RETRIES:-3}
restarts=${SLURM_RESTART_COUNT:-0}
# Wine exits 1 for a missing prefix, which would read as raw2ppm's own 1.
[ -n "${WINEPREFIX:-}" ] && mkdir -p "$WINEPREFIX"

say() {
    echo "$(date '+%F %T') ${SLURM_JOB_NAME:-raw2ppm} task $task, run $((restarts + 1)) on ${SLURMD_NODENAME:-?}: $*" >&2
}

requeue() { # requeue <status> <why>: runs the task again later, with --resume, up to the limit
    if [ "$restarts" -ge "$retries" ]; then
        say "$2; failed after $retries retries"
        exit "$1"
    fi
    say "$2; requeued (retry $((restarts + 1)) of $retries)"
    trap '' TERM # the requeue signals this script, which has said all by then
    scontrol requeue "$SLURM_JOB_ID" || exit "$1"
    exit 0
}

# A graceful stop reaches this script too; one that comes before raw2ppm runs requeues the task
# as raw2ppm's own status for it would (before_raw2ppm).
stopped=
trap 'stopped=yes' INT
before_raw2ppm() { [ -z "$stopped" ] || requeue 130 "stopped before raw2ppm ran"; }

# act_on <status>: returns on 0, otherwise ends the task as the status asks.
act_on() {
    case $1 in
    0) return 0 ;;
    1) requeue 1 "status 1: nothing written (the library missing, a full disk, every clip failed)" ;;
    5) requeue 5 "status 5: some frames missing (a full disk, failed decodes)" ;;
    58 | 130) requeue "$1" "stopped (0xC000013A)" ;;
    4) say "status 4: some clips gave no frame (named above), the others are done; not retried"
       exit 0 ;;
    2) say "status 2: bad command line; not retried"
       exit 2 ;;
    3) say "status 3: COM broken on this node; requeued for another node"
       trap '' TERM
       scontrol requeue "$SLURM_JOB_ID" &&
           scontrol update JobId="$SLURM_JOB_ID" ExcNodeList="$SLURMD_NODENAME"
       exit 3 ;;
    *) say "status $1: not one of raw2ppm's; not retried"
       exit "$1" ;;
    esac
}
# ---- end: the same in card.sbatch and ranges.sbatch

for number in "$fps" "$seconds"; do
    case $number in
    *[!0-9]* | 0* | "")
        say "fps and seconds must be whole numbers above 0: $fps $seconds; not retried"
        exit 2 ;;
    esac
done
# The step as raw2ppm takes it, from the clip's rate.
before_raw2ppm
info=$("${raw2ppm[@]}" --info "$clip")
act_on $?
rate=$(printf '%s\n' "$info" | tr -d '\r' | sed -n 's/^frame_rate=//p')
step=$(rate=$rate fps=$fps awk 'BEGIN {
    s = int(ENVIRON["rate"] / ENVIRON["fps"] + 0.5); print (s < 1 ? 1 : s) }')
frames=$((fps * seconds))

mkdir -p "$dir"
before_raw2ppm
say "range $task: --start $((frames * step * task)) --start-number $((frames * task + 1))"
"${raw2ppm[@]}" --resume --strict --start $((frames * step * task)) --start-number $((frames * task + 1)) \
    --clip "$clip" "$dir" "$fps" "$seconds"
act_on $?
say "done"
