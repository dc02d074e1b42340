#!/usr/bin/env bash
# The cost of one datappend run: COUNT appends of small files (100 to 1099
# bytes) to one new archive, timed by wall clock, for two builds of the
# program in the same script, alternating, fastest of ROUNDS rounds each.
#
#   bench/datappend_cost.sh BASELINE_DATAPPEND DATAPPEND [FOLDER] [COUNT] [ROUNDS]
#
# FOLDER is where the archive lives (default: the system's temporary folder);
# run it once on a disk and once on a memory file system such as /dev/shm to
# see what the syncs cost and what the rest of a run costs.
set -euo pipefail
baseline=$(realpath "$1")
candidate=$(realpath "$2")
folder=${3:-${TMPDIR:-/tmp}}
count=${4:-1000}
rounds=${5:-3}

# No dot in the folder names: the baseline derives the directory path at the
# first dot of the whole path.
work=$(mktemp -d "$folder/datappendcost-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
for ((i = 0; i < count; i++)); do
    head -c $((100 + (i * 7919) % 1000)) /dev/urandom > "$work/files/F$i"
done

# Seconds for COUNT appends with one build.
run_once() {
    local program=$1
    rm -rf "$work/archive"
    mkdir "$work/archive"
    local start end
    start=$(date +%s.%N)
    # From the files' folder, so the entry names are F0, F1, ...
    cd "$work/files"
    for ((i = 0; i < count; i++)); do
        "$program" "$work/archive/ARCHIVE.DAT" "F$i" > /dev/null
    done
    cd - > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

best_baseline=
best_candidate=
for ((r = 0; r < rounds; r++)); do
    t=$(run_once "$baseline")
    if [[ -z $best_baseline ]] || (($(echo "$t < $best_baseline" | bc -l))); then best_baseline=$t; fi
    t=$(run_once "$candidate")
    if [[ -z $best_candidate ]] || (($(echo "$t < $best_candidate" | bc -l))); then best_candidate=$t; fi
done

fs=$(df --output=fstype "$folder" | tail -1)
printf '| %s (%s) | %d | %.2f | %.3f | %.2f | %.3f | %.2fx |\n' "$folder" "$fs" "$count" \
    "$best_baseline" "$(echo "$best_baseline * 1000 / $count" | bc -l)" \
    "$best_candidate" "$(echo "$best_candidate * 1000 / $count" | bc -l)" \
    "$(echo "$best_candidate / $best_baseline" | bc -l)"
