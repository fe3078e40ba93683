#!/bin/bash
# A long clip in ranges as a Slurm job array: task k (from 0) writes the k-th range of
# <fps> x <seconds> frames into one <framesDir>, numbered on from the ranges before it, with
# --resume --strict, and retries from raw2ppm's status.
#
#   farm/slurm/submit-ranges <input.braw> <framesDir> <fps> <seconds>
#   sbatch --array=0-N%K ranges.sbatch <input.braw> <framesDir> <fps> <seconds>
#
# A range is fps x seconds frames, one every step source frames (the clip's rate divided by fps,
# rounded): task k takes --start fps x seconds x step x k and --start-number fps x seconds x k + 1.
# The clip needs frame_count / (fps x seconds x step) tasks, rounded up (submit-ranges counts
# them); a task whose range starts past the clip's end is done without running raw2ppm.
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
# A stopped task runs again no sooner than this: scancel sends a signal again for up to 85 s
# while Slurm answers that the job "can not be altered now", also when the signal did arrive,
# and a repeat must find the task waiting, not its next run.
stop_wait=${RAW2PPM_STOP_WAIT:-90}
restarts=${SLURM_RESTART_COUNT:-0}
# The last task of an array has the array's own job id, which names every task: a task names
# itself by the array's id and its index.
self=${SLURM_ARRAY_JOB_ID:+${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}}
self=${self:-${SLURM_JOB_ID:-}}
# Wine's debug channels and its hints stay out of the log unless asked for.
: "${WINEDEBUG=-all}"
export WINEDEBUG
# Wine exits 1 for a missing prefix, which would read as raw2ppm's own 1.
[ -n "${WINEPREFIX:-}" ] && mkdir -p "$WINEPREFIX"

# Every line of the log, this script's and raw2ppm's, goes through fd 3 to one reader, which
# stamps it with the time, the task, its run and the node, in the order written.
stamp() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%(%F %T)T %s task %s, run %d on %s: %s\n' -1 "${SLURM_JOB_NAME:-raw2ppm}" \
            "$task" $((restarts + 1)) "${SLURMD_NODENAME:-?}" "${line%$'\r'}"
    done
}
fifo=$(mktemp -u "${TMPDIR:-/tmp}/raw2ppm-log.XXXXXX")
mkfifo -m 600 "$fifo" || { echo "cannot make $fifo for the log's lines" >&2; exit 1; }
(trap '' INT TERM; stamp <"$fifo" >&2) & # a requeue's TERM would cut the last lines short
stamper=$!
exec 3>"$fifo"
rm -f "$fifo"
finish() { # the last lines reach the log before the task ends
    local status=$? n
    exec 3>&-
    # ... but a process that kept the pipe (a wineserver that raw2ppm started) holds no task.
    for ((n = 0; n < 50; n++)); do
        kill -0 "$stamper" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$stamper" 2>/dev/null
    wait "$stamper"
    exit "$status"
}
trap finish EXIT
say() { printf '%s\n' "$*" >&3; }

requeue() { # requeue <status> <why> [seconds]: runs the task again, with --resume, up to the
    # limit, once the seconds have passed
    if [ "$restarts" -ge "$retries" ]; then
        say "$2; failed after $retries retries"
        exit "$1"
    fi
    say "$2; requeued (retry $((restarts + 1)) of $retries)${3:+, to run again in $3 s}"
    trap '' TERM # the requeue signals this script, which has said all by then
    scontrol requeue "$self" || exit "$1"
    [ -z "${3:-}" ] || scontrol update JobId="$self" StartTime="now+$3" ||
        say "the task's start could not be put off"
    exit 0
}

elsewhere() { # requeue for another node, this one added to the task's exclusions, up to the limit
    local excluded excluded_hosts nodes left
    if [ "$restarts" -ge "$retries" ]; then
        say "status 3: COM broken on this node; failed after $retries retries"
        exit 3
    fi
    excluded=$(scontrol -o show job "$self" | sed -n 's/.* ExcNodeList=\([^ ]*\).*/\1/p')
    [ "$excluded" = "(null)" ] && excluded=
    excluded=${excluded:+$excluded,}${SLURMD_NODENAME:-}
    nodes=$(scontrol -o show partition "${SLURM_JOB_PARTITION:-}" | sed -n 's/.* Nodes=\([^ ]*\).*/\1/p')
    nodes=$(scontrol show hostnames "$nodes" | sort -u)
    excluded_hosts=$(scontrol show hostnames "$excluded" | sort -u)
    left=$(comm -23 <(printf '%s\n' "$nodes") <(printf '%s\n' "$excluded_hosts"))
    if [ -z "$left" ]; then
        say "status 3: COM broken on this node, and every node of ${SLURM_JOB_PARTITION:-the partition} is excluded ($excluded); failed"
        exit 3
    fi
    say "status 3: COM broken on this node; requeued for another node, excluding $excluded (retry $((restarts + 1)) of $retries)"
    trap '' TERM
    scontrol requeue "$self" && scontrol update JobId="$self" ExcNodeList="$excluded"
    exit 3
}

# A graceful stop (scancel --batch --signal=INT) reaches only this script, however often Slurm
# repeats it: raw2ppm gets the first one, once, as its Ctrl+C, and the rest are dropped. One that
# comes before raw2ppm runs requeues the task as raw2ppm's own status for it would
# (before_raw2ppm).
stops=0 running=
trap 'stops=$((stops + 1)); [ "$stops" = 1 ] && [ -n "$running" ] && kill -INT "$running"' INT
before_raw2ppm() { [ "$stops" = 0 ] || requeue 130 "stopped before raw2ppm ran" "$stop_wait"; }

run_raw2ppm() { # run_raw2ppm <argument>...: runs raw2ppm, its status in $status
    local before
    before_raw2ppm
    "${raw2ppm[@]}" "$@" 2>&3 &
    running=$!
    while :; do
        before=$stops
        wait "$running"
        status=$?
        # A trapped signal ends the wait early (128 + its number) while raw2ppm goes on.
        [ "$status" -gt 128 ] && [ "$stops" != "$before" ] || break
    done
    running=
}

# act_on <status>: returns on 0, otherwise ends the task as the status asks.
act_on() {
    case $1 in
    0) return 0 ;;
    1) requeue 1 "status 1: nothing written (the library missing, a full disk)" ;;
    5) requeue 5 "status 5: some frames missing (a full disk, failed decodes)" ;;
    58 | 130) requeue "$1" "stopped (0xC000013A)" "$stop_wait" ;;
    4) say "status 4: some clips gave no frame (named above), the others are done; not retried"
       exit 0 ;;
    6) say "status 6: no clip there to decode (named above: not there, not a clip); not retried"
       exit 6 ;;
    2) say "status 2: bad command line; not retried"
       exit 2 ;;
    3) elsewhere ;;
    *) say "status $1: not one of raw2ppm's; not retried"
       exit "$1" ;;
    esac
}
# ---- end: the same in card.sbatch and ranges.sbatch

say "plan: range $task of $clip, $fps fps for $seconds s a range, into $dir"
for number in "$fps" "$seconds"; do
    case $number in
    *[!0-9]* | 0* | "")
        say "fps and seconds must be whole numbers above 0: $fps $seconds; not retried"
        exit 2 ;;
    esac
done
# The step as raw2ppm takes it, from the clip's rate.
before_raw2ppm
info=$("${raw2ppm[@]}" --info "$clip" 2>&3)
act_on $?
info=$(printf '%s\n' "$info" | tr -d '\r')
rate=$(printf '%s\n' "$info" | sed -n 's/^frame_rate=//p')
length=$(printf '%s\n' "$info" | sed -n 's/^frame_count=//p')
step=$(rate=$rate fps=$fps awk 'BEGIN {
    s = int(ENVIRON["rate"] / ENVIRON["fps"] + 0.5); print (s < 1 ? 1 : s) }')
frames=$((fps * seconds))
start=$((frames * step * task))
case $length in
*[!0-9]* | "") ;; # unknown: raw2ppm says what it finds
*)
    if [ "$start" -ge "$length" ]; then
        say "range $task starts at frame $start, past the clip's end ($length frames); done"
        exit 0
    fi ;;
esac

mkdir -p "$dir"
say "range $task: --start $start --start-number $((frames * task + 1))"
run_raw2ppm --resume --strict --start "$start" --start-number $((frames * task + 1)) \
    --clip "$clip" "$dir" "$fps" "$seconds"
act_on "$status"
say "done"
