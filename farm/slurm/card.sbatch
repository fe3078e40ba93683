#!/bin/bash
# A card of clips as a Slurm job array: task k (from 1) samples the k-th slice of a list of clips
# into <framesRoot>/<stem>/, with --resume --strict, and retries from raw2ppm's status.
#
#   sbatch --array=1-N%K card.sbatch <framesRoot> <fps> <seconds> <clips.txt> [clips per task]
#
# clips.txt names one clip a line, as raw2ppm's @list does (blank lines and lines starting with #
# skipped, relative names from the list's folder); with 5 clips per task, task 2 takes clips 6-10.
# RAW2PPM is how a node runs raw2ppm (words split at blanks), RAW2PPM_RETRIES how many times a
# task may be requeued (3). Each task's lines go to card-<job>_<task>.log in the submit folder.
#SBATCH --job-name=raw2ppm-card
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=card-%A_%a.log

if [ $# -lt 4 ] || [ $# -gt 5 ]; then
    echo "usage: sbatch --array=1-N%K card.sbatch <framesRoot> <fps> <seconds> <clips.txt> [clips per task]" >&2
    exit 2
fi
root=$1 fps=$2 seconds=$3 list=$4 per=${5:-1}
task=${SLURM_ARRAY_TASK_ID:-1}
case $per in
*[!0-9]* | 0* | "")
    echo "clips per task must be a whole number above 0: $per" >&2
    exit 2 ;;
esac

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

# The task's slice of the list, each relative name joined to the list's folder.
folder=${list%[/\\]*}
[ "$folder" = "$list" ] && folder=.
mapfile -t clips < <(first=$(((task - 1) * per + 1)) last=$((task * per)) folder=$folder awk '
    NR == 1 { sub(/^\357\273\277/, "") }
    { sub(/\r$/, ""); sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
    $0 == "" || /^#/ { next }
    { n++ }
    n >= ENVIRON["first"] + 0 && n <= ENVIRON["last"] + 0 {
        print (/^([\/\\]|[A-Za-z]:)/ ? $0 : ENVIRON["folder"] "/" $0)
    }' "$list")
if [ ${#clips[@]} = 0 ]; then
    say "no clips for this task in $list; not retried"
    exit 2
fi

mkdir -p "$root"
say "${clips[*]}"
before_raw2ppm
"${raw2ppm[@]}" --resume --strict --clips "$root" "$fps" "$seconds" "${clips[@]}"
act_on $?
say "done"
