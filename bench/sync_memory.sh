#!/usr/bin/env bash
# datpack's peak memory and wall time on about 1 GB of mixed files, with -c
# into a new archive and with -c --sync into a new archive, side by side
# (2 threads), and optionally the same -c run of another build (BASELINE,
# such as one from before a change). Both stream each file's stored bytes
# into the data file as they are produced, so their peaks should not grow
# with the files (goal: at most 64 MiB). The archives must come out the
# same. The files: three large ones (200, 150 and 60 MB: random, text-like,
# random), and about 600 MB of smaller ones (1 to 20 MB), half random, half
# text-like. Peaks come from GNU time's maximum resident set. The data is
# deleted afterwards.
#
#   bench/sync_memory.sh BUILD_FOLDER [ROUNDS] [FOLDER] [BASELINE_BUILD_FOLDER]
set -euo pipefail
build=$(realpath "$1")
rounds=${2:-2}
folder=${3:-${TMPDIR:-/tmp}}
baseline=${4:+$(realpath "$4")/bin/datpack}
datpack=$build/bin/datpack
[ -x /usr/bin/time ] || { echo "sync_memory: needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d "$folder/syncmem-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
random() { head -c "$2" /dev/urandom > "$work/files/$1"; }
text() { head -c $(($2 * 3 / 4)) /dev/urandom | base64 -w 76 > "$work/files/$1"; }
random BIG1.BIN 200000000
text BIG2.TXT 150000000
random BIG3.BIN 60000000
total=410000000
i=0
while [ $total -lt 1000000000 ]; do
    size=$(( (i * 7919 % 20 + 1) * 1000000 ))
    if (( i % 2 )); then random "R$i.BIN" $size; else text "T$i.TXT" $size; fi
    total=$((total + size))
    i=$((i + 1))
done
cd "$work/files"
mapfile -t files < <(ls)
bytes=$(cat -- "${files[@]}" | wc -c)

measure() {  # prints "peak_kib wall_seconds"
    /usr/bin/time -f '%M %e' "$@" 2>&1 >/dev/null | tail -n 1
}
for ((round = 0; round < rounds; round++)); do
    rm -f ../B.DAT ../B.dir ../P.DAT ../P.dir ../S.DAT ../S.dir
    if [ -n "$baseline" ]; then
        read -r peak wall < <(measure "$baseline" -c -j 2 ../B.DAT "${files[@]}")
        printf 'round %d: baseline -c        %d files, %d bytes: peak %d MiB, %.2f s\n' "$round" "${#files[@]}" "$bytes" $((peak / 1024)) "$wall"
    fi
    read -r peak wall < <(measure "$datpack" -c -j 2 ../P.DAT "${files[@]}")
    printf 'round %d: datpack -c         %d files, %d bytes: peak %d MiB, %.2f s\n' "$round" "${#files[@]}" "$bytes" $((peak / 1024)) "$wall"
    read -r peak wall < <(measure "$datpack" -c -j 2 --sync ../S.DAT "${files[@]}")
    printf 'round %d: datpack -c --sync  %d files, %d bytes: peak %d MiB, %.2f s\n' "$round" "${#files[@]}" "$bytes" $((peak / 1024)) "$wall"
    cmp -s ../P.DAT ../S.DAT && cmp -s ../P.dir ../S.dir || { echo "sync_memory: the archives differ" >&2; exit 1; }
    if [ -n "$baseline" ]; then
        cmp -s ../B.DAT ../P.DAT && cmp -s ../B.dir ../P.dir || { echo "sync_memory: the baseline's archive differs" >&2; exit 1; }
    fi
done
# A sync that finds the archive up to date (it still compares every file).
read -r peak wall < <(measure "$datpack" -c -j 2 --sync ../S.DAT "${files[@]}")
printf 'datpack -c --sync, up to date: peak %d MiB, %.2f s\n' $((peak / 1024)) "$wall"
