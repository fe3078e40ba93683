#!/bin/sh
# One stage of `make test` or `make demo`: all it prints goes to a log under build/, and the stage
# says one line when it works. When it fails it shows what went wrong: the log without the build's
# progress lines (at most its first 200 lines), the log's path, and the stage's own status.
# Usage: tools/stage.sh <name> <log> <what it did> <command>...
# <what it did> is said as "<name>: <what it did> (<seconds> s)"; "-" says the command's last
# line instead, for commands that sum up their own work.
name=$1 log=$2 said=$3
shift 3
mkdir -p "$(dirname "$log")"
start=$(date +%s)
# A file, never a pipe: what the command leaves running (a wineserver) must not hold up the stage.
"$@" >"$log" 2>&1 </dev/null
status=$?
seconds=$(($(date +%s) - start))
if [ "$status" = 0 ]; then
    if [ "$said" = - ]; then
        said=$(grep . "$log" | tail -n 1)
        [ -n "$said" ] || said="$name: done"
    else
        said="$name: $said"
    fi
    echo "$said ($seconds s)"
    exit 0
fi
# Ninja's "[3/120] Building ..." and make's "[ 40%]", "Built target", "Entering directory" lines.
progress='^\[[0-9]+/[0-9]+\] |^\[ *[0-9]+%\] |^g?make(\[[0-9]+\])?: (Entering|Leaving) directory'
{
    grep -vE "$progress" "$log" | head -n 200
    shown=$(grep -cvE "$progress" "$log")
    [ "$shown" -gt 200 ] && echo "... and $((shown - 200)) more lines"
    echo "$name: FAILED with status $status after $seconds s; all it printed is in $log"
} >&2
exit "$status"
