#!/usr/bin/env bash
# Packing COUNT files of 2 KB into a new archive: one run of the pack example
# (one process, one batch: one lock, one journal, one sync round) against
# COUNT pairs of processes, `vorlex FILE NAME` then `datappend ARCHIVE NAME`,
# as a build script does it today. Both must leave the same archive, byte
# for byte; the script checks that. Wall clock, fastest of ROUNDS rounds each,
# the two alternating.
#
#   bench/pack_benchmark.sh BUILD_FOLDER [FOLDER] [COUNT] [ROUNDS]
#
# BUILD_FOLDER holds bin/vorlex, bin/datappend and bench/pack_example (a
# Release build configured with -DPACKTOOLS_BENCH=ON). When it holds
# bin/datpack too, one run of `datpack -c` is timed and checked as well. FOLDER is where the
# files and archives live (default: the system's temporary folder); run it
# on a disk and on a memory file system such as /dev/shm.
set -euo pipefail
build=$(realpath "$1")
folder=${2:-${TMPDIR:-/tmp}}
count=${3:-1000}
rounds=${4:-3}
vorlex=$build/bin/vorlex
datappend=$build/bin/datappend
pack=$build/bench/pack_example
datpack=$build/bin/datpack

# No dot in the folder names: the directory path is derived at the first
# dot of the data path's last component only, but keep them plain anyway.
work=$(mktemp -d "$folder/packbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
# 2048 bytes of text each, different in every file: numbered lines.
for ((i = 0; i < count; i++)); do
    name=$(printf 'F%04d.TXT' "$i")
    text=$(seq -f "line %g of file $i: the quick brown fox jumps over the lazy dog" 1 40)
    printf '%s' "${text:0:2048}" > "$work/files/$name"
done
names=$(cd "$work/files" && ls)

processes() {
    rm -rf "$work/programs" && mkdir "$work/programs" && cd "$work/programs"
    for name in $names; do
        "$vorlex" "../files/$name" "$name" > /dev/null || [ $? -eq 1 ]  # a completed run ends with 1
        "$datappend" ARCHIVE.DAT "$name" > /dev/null
    done
    cd - > /dev/null
}

batch() {
    rm -rf "$work/batch" && mkdir "$work/batch" && cd "$work/files"
    # shellcheck disable=SC2086
    "$pack" ../batch/ARCHIVE.DAT $names
    cd - > /dev/null
}

packer() {
    rm -rf "$work/datpack" && mkdir "$work/datpack" && cd "$work/files"
    # shellcheck disable=SC2086
    "$datpack" -c ../datpack/ARCHIVE.DAT $names
    cd - > /dev/null
}

# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

# Both archive files in FOLDER must equal what the process pairs left.
same_as_pairs() {
    cmp -s "$work/programs/ARCHIVE.DAT" "$work/$1/ARCHIVE.DAT" &&
        cmp -s "$work/programs/ARCHIVE.dir" "$work/$1/ARCHIVE.dir" || {
        echo "pack_benchmark: $2 did not leave what vorlex and datappend leave" >&2
        exit 1
    }
}

best_processes=
best_batch=
best_datpack=
for ((round = 0; round < rounds; round++)); do
    best_processes=$(faster "$best_processes" "$(seconds processes)")
    best_batch=$(faster "$best_batch" "$(seconds batch)")
    same_as_pairs batch "the batch"
    [ -x "$datpack" ] || continue
    best_datpack=$(faster "$best_datpack" "$(seconds packer)")
    same_as_pairs datpack datpack
done
fs=$(findmnt -n -o FSTYPE -T "$work" | head -n 1)
printf 'folder %s (%s), %d files of 2048 bytes, fastest of %d rounds\n' "$folder" "$fs" "$count" "$rounds"
printf '  vorlex + datappend process pairs: %.3f s (%.2f ms a file)\n' "$best_processes" \
    "$(echo "$best_processes * 1000 / $count" | bc -l)"
printf '  pack, one batch:                  %.3f s (%.3f ms a file)\n' "$best_batch" \
    "$(echo "$best_batch * 1000 / $count" | bc -l)"
printf '  speed-up: %.1fx\n' "$(echo "$best_processes / $best_batch" | bc -l)"
if [ -n "$best_datpack" ]; then
    printf '  datpack -c, one run:              %.3f s (%.3f ms a file), %.1fx\n' "$best_datpack" \
        "$(echo "$best_datpack * 1000 / $count" | bc -l)" "$(echo "$best_processes / $best_datpack" | bc -l)"
fi
