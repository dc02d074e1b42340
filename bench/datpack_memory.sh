#!/usr/bin/env bash
# datpack's peak memory against the bytes it adds: each file's stored bytes
# are streamed into the data file as they are produced, so the peak should
# stay a few MiB whatever the run adds (before, every file's stored bytes
# were held until the commit). Makes COUNT files of SIZE bytes of base64
# text, packs them with and without -c, and prints the largest resident set
# (GNU time) against the growth of the data file.
#
#   bench/datpack_memory.sh BUILD_FOLDER [COUNT] [SIZE] [FOLDER]
set -euo pipefail
build=$(realpath "$1")
count=${2:-30}
size=${3:-10000000}
folder=${4:-${TMPDIR:-/tmp}}
datpack=$build/bin/datpack
[ -x /usr/bin/time ] || { echo "datpack_memory: needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d "$folder/datpackmem-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
for ((i = 0; i < count; i++)); do
    head -c $((size * 3 / 4)) /dev/urandom | base64 -w 100 > "$work/files/F$i.TXT"
done

for options in "" "-c"; do
    rm -f "$work/P.DAT" "$work/P.dir"
    # shellcheck disable=SC2086
    peak=$(cd "$work/files" && /usr/bin/time -f %M "$datpack" $options ../P.DAT F*.TXT 2>&1 >/dev/null | tail -n 1)
    added=$(( $(stat -c %s "$work/P.DAT") - 80006 ))
    printf 'datpack %-3s %d files: %d MB added, peak resident %d MB (%.2f times)\n' "$options" "$count" \
        $((added / 1000000)) $((peak * 1024 / 1000000)) "$(echo "$peak * 1024 / $added" | bc -l)"
done
