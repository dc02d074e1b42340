#!/usr/bin/env bash
# Builds the four programs the demo runs (vorlex, datappend, datinfo,
# unvorlex: no tests, no benchmarks, no shared library), compresses a sample
# file with vorlex and adds the result to an archive with datappend, then
# shows what was written. The build goes to build/programs/, everything else
# to build/demo/. On a fresh clone the demo costs 86 s of CPU time, nearly all
# of it compiling the library, so about 45 s on a quiet 2-core machine; it took
# 57 s on one that other builds kept busy (2026-12-13, commit cc80001; the
# whole build it did before cost 93 s of CPU time and 71 s there).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --programs
bin=build/programs
cmake -S . -B "$bin" -DCMAKE_BUILD_TYPE=Release -DPACKTOOLS_TESTS=OFF >/dev/null
cmake --build "$bin" -j"$(nproc)" --target vorlex datappend datinfo unvorlex >/dev/null

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
# The sample: this project's own sources, concatenated.
cat lib/codec/*.h lib/codec/*.cpp >"$demo/sample.txt"

status=0
"$bin/bin/vorlex" "$demo/sample.txt" "$demo/sample.vlx" || status=$?
echo "vorlex exited with $status (1 means a completed run)"
echo "  $(stat -c %s "$demo/sample.txt") bytes -> $(stat -c %s "$demo/sample.vlx") bytes in $demo/sample.vlx"
echo "  container header (bodyLength, inputLength, recordCount):"
od -A d -t u4 -N 12 "$demo/sample.vlx" | head -n 1 | sed 's/^/    /'

if [ -x "$bin/bin/datappend" ]; then
  # Run inside the folder: the entry name is the added path's last component,
  # and only a backslash separates components.
  status=0
  (cd "$demo" && ../programs/bin/datappend DEMO.DAT sample.vlx) || status=$?
  echo "datappend exited with $status and wrote:"
  echo "  $demo/DEMO.DAT: $(stat -c %s "$demo/DEMO.DAT") bytes (header, slot table, stored file)"
  echo "  $demo/DEMO.dir: $(stat -c %s "$demo/DEMO.dir") bytes (header and one 36-byte entry):"
  od -A d -t x1 -j 16 "$demo/DEMO.dir" | sed 's/^/    /'
  # The first stored file starts at offset 80096, after the table and a gap.
  if tail -c +80097 "$demo/DEMO.DAT" | cmp -s - "$demo/sample.vlx"; then
    echo "  the archive stores sample.vlx byte for byte at offset 80096"
  fi
fi

# The way back: the companions list the archive and decode what it holds.
if [ -x "$bin/bin/datinfo" ] && [ -f "$demo/DEMO.DAT" ]; then
  echo "datinfo list DEMO.DAT:"
  "$bin/bin/datinfo" list "$demo/DEMO.DAT" | sed 's/^/  /'
  if "$bin/bin/datinfo" extract -d "$demo/DEMO.DAT" sample.vlx "$demo/sample.out" &&
     cmp -s "$demo/sample.out" "$demo/sample.txt"; then
    echo "  datinfo extract -d gives back sample.txt byte for byte"
  fi
fi
if [ -x "$bin/bin/unvorlex" ]; then
  echo "unvorlex -t: $("$bin/bin/unvorlex" -t "$demo/sample.vlx")"
fi
