#!/bin/bash
# What card.sbatch and ranges.sbatch ask of Slurm for status 3 (COM broken on this node) on a
# partition of three nodes, which the one-node test cluster cannot show: a fake scontrol first on
# the PATH answers for the task's exclusions and the partition's nodes, and records each call.
# Task 4 of array 7 on n2: the node is added to what the task excludes, the task requeued by its
# own id; once every node is excluded, or no retry is left, the task fails with 3 and is not
# requeued. Usage: tests/farm/exclusions.sh [folder of the scripts]
dir=$(cd "${1:-$(dirname "$0")/../../farm/slurm}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/scontrol" <<'FAKE'
#!/bin/bash
echo "$*" >>"$SCONTROL_CALLS"
case "$*" in
"-o show job 7_4") echo "JobId=11 ArrayJobId=7 ArrayTaskId=4 ExcNodeList=$EXCLUDED Partition=main" ;;
"-o show partition main") echo "PartitionName=main AllocNodes=ALL Nodes=n[1-3] State=UP" ;;
"show hostnames n[1-3]") printf 'n1\nn2\nn3\n' ;;
"show hostnames "*) tr ',' '\n' <<<"$3" ;;
esac
FAKE
chmod +x "$work/bin/scontrol"
printf 'echo CoInitializeEx failed >&2\nexit 3\n' >"$work/broken.sh"
printf 'A.braw\n' >"$work/list.txt"

failed=0
# expect <script> <excluded before> <retries> <status> <calls>: the calls made, in order.
expect() {
    local status
    rm -f "$work/calls"
    case $1 in
    card) set -- "$dir/card.sbatch" "$work/root" 10 1 "$work/list.txt" -- "${@:2}" ;;
    ranges) set -- "$dir/ranges.sbatch" "$work/A.braw" "$work/frames" 10 1 -- "${@:2}" ;;
    esac
    local argv=("${@:1:$#-5}") excluded=${*: -4:1} retries=${*: -3:1} want=${*: -2:1} calls=${*: -1}
    (cd "$work" && PATH="$work/bin:$PATH" SCONTROL_CALLS="$work/calls" EXCLUDED=$excluded \
        RAW2PPM="sh $work/broken.sh" RAW2PPM_RETRIES=$retries SLURM_ARRAY_JOB_ID=7 \
        SLURM_ARRAY_TASK_ID=4 SLURM_JOB_ID=11 SLURMD_NODENAME=n2 SLURM_JOB_PARTITION=main \
        bash "${argv[@]}" 2>"$work/log")
    status=$?
    local got
    got=$(cat "$work/calls" 2>/dev/null)
    if [ "$status" != "$want" ] || [ "$got" != "$calls" ]; then
        echo "$(basename "${argv[0]}") excluding $excluded, $retries retries: status $status, not $want; calls:" >&2
        echo "$got" >&2
        echo "not:" >&2
        echo "$calls" >&2
        sed 's/^/  log: /' "$work/log" >&2
        failed=1
    fi
}
for script in card ranges; do
    expect "$script" "(null)" 3 3 "-o show job 7_4
-o show partition main
show hostnames n[1-3]
show hostnames n2
requeue 7_4
update JobId=7_4 ExcNodeList=n2"
    expect "$script" "n1" 3 3 "-o show job 7_4
-o show partition main
show hostnames n[1-3]
show hostnames n1,n2
requeue 7_4
update JobId=7_4 ExcNodeList=n1,n2"
    expect "$script" "n1,n3" 3 3 "-o show job 7_4
-o show partition main
show hostnames n[1-3]
show hostnames n1,n3,n2"
    expect "$script" "n1" 0 3 ""
done
[ "$failed" = 0 ] && echo "status 3 adds the node to the task's exclusions, within the retries, until none is left"
exit "$failed"
