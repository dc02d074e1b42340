#!/usr/bin/env bash
# What datpack --sync saves on a rebuild: COUNT files of about SIZE bytes
# (base64 text, which compresses somewhat) are packed with -c into a new
# archive, and, side by side in the same run, an archive of the same files
# is synced after EDITED of them were changed (one byte each). The sync
# copies the unchanged entries instead of reading and compressing them
# again; the goal is a sync at least 3 times faster than the fresh pack.
# Each is timed ROUNDS times, interleaved; the fastest wall time counts. The
# synced archive is checked against a fresh pack of the edited files.
#
#   bench/sync_reuse.sh BUILD_FOLDER [COUNT] [SIZE] [EDITED] [ROUNDS] [FOLDER]
set -euo pipefail
build=$(realpath "$1")
count=${2:-200}
size=${3:-150000}
edited=${4:-3}
rounds=${5:-5}
folder=${6:-${TMPDIR:-/tmp}}
datpack=$build/bin/datpack

work=$(mktemp -d "$folder/syncreuse-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
for ((i = 0; i < count; i++)); do
    head -c $((size * 3 / 4)) /dev/urandom | base64 -w 100 > "$work/files/F$i.TXT"
done
files=()
for ((i = 0; i < count; i++)); do files+=("F$i.TXT"); done

seconds() { local start=$EPOCHREALTIME; "$@" 2>/dev/null; echo "$EPOCHREALTIME - $start" | bc -l; }
fastest() { printf '%s\n' "$@" | sort -g | head -n 1; }

cd "$work/files"
"$datpack" -c -j 2 ../S.DAT "${files[@]}"
fresh=()
synced=()
for ((round = 0; round < rounds; round++)); do
    rm -f ../P.DAT ../P.dir
    fresh+=("$(seconds "$datpack" -c -j 2 ../P.DAT "${files[@]}")")
    # A new edit each round, so that every sync has EDITED files to store anew.
    for ((k = 0; k < edited; k++)); do
        i=$(( (round * edited + k) * 37 % count ))
        printf '%s' "$round" | dd of="F$i.TXT" bs=1 seek=$((size / 2)) conv=notrunc status=none
    done
    synced+=("$(seconds "$datpack" -c -j 2 --sync ../S.DAT "${files[@]}")")
done
rm -f ../P.DAT ../P.dir
"$datpack" -c -j 2 ../P.DAT "${files[@]}"
cmp -s ../S.DAT ../P.DAT && cmp -s ../S.dir ../P.dir || { echo "sync_reuse: the synced archive differs from a fresh pack" >&2; exit 1; }
best_fresh=$(fastest "${fresh[@]}")
best_sync=$(fastest "${synced[@]}")
printf 'files %d x %d bytes, %d edited, fastest of %d: datpack -c new archive %.3f s, datpack -c --sync %.3f s: %.1fx\n' \
    "$count" "$size" "$edited" "$rounds" "$best_fresh" "$best_sync" "$(echo "$best_fresh / $best_sync" | bc -l)"
