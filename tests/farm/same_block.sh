#!/bin/sh
# card.sbatch and ranges.sbatch carry one block of shell twice, between their "# ---- begin:" and
# "# ---- end:" lines: Slurm runs each batch script as a copy of its own, so they cannot share a
# file. Fails unless each script has the block once, not empty, and both blocks are the same.
# Usage: tests/farm/same_block.sh [folder of the scripts]
dir=${1:-$(dirname "$0")/../../farm/slurm}
block() { # block <script>: the lines between the markers; fails unless there is exactly one block
    awk '
        /^# ---- begin:/ { begins++; inside = 1; next }
        /^# ---- end:/ { ends++; inside = 0; next }
        inside { print; lines++ }
        END { exit !(begins == 1 && ends == 1 && lines > 0 && !inside) }' "$1"
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for script in card ranges; do
    block "$dir/$script.sbatch" >"$out/$script" || {
        echo "$dir/$script.sbatch: not one block between a '# ---- begin:' and a '# ---- end:' line" >&2
        exit 1
    }
done
if ! diff -u "$out/card" "$out/ranges" >"$out/diff"; then
    sed "s|$out/|the block of |" "$out/diff"
    echo "the shared block differs between card.sbatch and ranges.sbatch (above); make them one text" >&2
    exit 1
fi
echo "card.sbatch and ranges.sbatch share the same $(wc -l <"$out/card") lines"
