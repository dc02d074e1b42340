#!/usr/bin/env bash
# Extracting COUNT small files: `datinfo extract --all` of an archive that
# datpack built from them, against `tar xf` of a tar file of the same files,
# in the same run and into the same kind of folder. Prints both times and
# their ratio. Both runs must give the same files; the script checks that.
# Wall clock, fastest of ROUNDS rounds each, the two alternating.
#
# The files are written durably by datinfo: every file, then one sync of the
# folder's file system. tar syncs nothing; its time is the floor of what
# creating that many files costs.
#
#   bench/extract_benchmark.sh BUILD_FOLDER [FOLDER] [COUNT] [ROUNDS]
#
# BUILD_FOLDER holds bin/datpack and bin/datinfo (a Release build). FOLDER is
# where the files, the archives and the outputs live (default: the system's
# temporary folder); run it on a disk, where syncing costs what it costs.
# The default COUNT, 19990, with sizes from 1 to 10,500 bytes (about 105 MB
# in all), fits the 19,997 files an archive holds.
set -euo pipefail
build=$(realpath "$1")
folder=${2:-${TMPDIR:-/tmp}}
count=${3:-19990}
rounds=${4:-3}
datpack=$build/bin/datpack
datinfo=$build/bin/datinfo

work=$(mktemp -d "$folder/extractbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
# Different bytes in every file, of sizes spread over 1 to 10,500 bytes.
python3 - "$work/files" "$count" <<'EOF'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    size = 1 + (i * 7919) % 10500
    with open(os.path.join(folder, 'F%05d.BIN' % i), 'wb') as f:
        f.write(rng.randbytes(size))
EOF
(cd "$work/files" && ls > ../names && "$datpack" -T ../names ../ARCHIVE.DAT > /dev/null &&
    tar cf ../files.tar -T ../names)
bytes=$(du -sb --apparent-size "$work/files" | cut -f1)

extract() { "$datinfo" extract --all "$work/ARCHIVE.DAT" "$work/out" > /dev/null; }
untar() { tar xf "$work/files.tar" -C "$work/out"; }

# An empty output folder, and nothing of the last run left to write back.
fresh() {
    rm -rf "$work/out" && mkdir "$work/out"
    sync
}

# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

best_datinfo=
best_tar=
for ((round = 0; round < rounds; round++)); do
    fresh
    best_datinfo=$(faster "$best_datinfo" "$(seconds extract)")
    diff -r "$work/files" "$work/out" > /dev/null || {
        echo "extract_benchmark: datinfo extract --all did not give the files" >&2
        exit 1
    }
    fresh
    best_tar=$(faster "$best_tar" "$(seconds untar)")
done

printf 'files: %d (%d bytes) in %s\n' "$count" "$bytes" "$folder"
printf 'datinfo extract --all: %.2f s\n' "$best_datinfo"
printf 'tar xf:                %.2f s\n' "$best_tar"
printf 'ratio:                 %.2f\n' "$(echo "$best_datinfo / $best_tar" | bc -l)"
