#!/usr/bin/env bash
# The Windows leg of CI: cross-builds the programs and the library with
# MinGW-w64 (cmake/mingw-w64.cmake) and runs them under Wine, in one Wine
# prefix of its own (build/windows/wineprefix).
#
# The checks hold the Windows programs to the Linux ones built from the same
# source (build/release, built here when missing): for the same arguments
# the same bytes in every file, the same messages (with CR LF line ends on
# Windows, whose standard output is in text mode) and the same statuses;
# and they use what is Windows' own: drive-letter paths, backslash folders,
# arguments that are never expanded as wildcards, UTF-8 names. It also runs
# the platform layer's and the library's tests (tests/platform and
# tests/library) under Wine, and checks that every program and the DLL need
# no MinGW runtime DLL.
# Usage: scripts/test-windows.sh   (prints "windows: N passed, M failed")
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
command -v x86_64-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine wine64)
[ -d /usr/src/googletest ] || need+=(googletest)
# The developer's package: the man pages as text, pkg-config, and the MSVC-style
# import library with a linker to try it.
command -v groff >/dev/null || need+=(groff-base)
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v clang >/dev/null || need+=(clang)
command -v lld-link >/dev/null || need+=(lld)
command -v llvm-dlltool >/dev/null || need+=(llvm)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

echo "== windows: build"
# GoogleTest for the platform tests, built with the same compilers.
gtest=build/windows-gtest
if [ ! -f $gtest/install/lib/cmake/GTest/GTestConfig.cmake ]; then
  cmake -S /usr/src/googletest -B $gtest --toolchain "$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$root/$gtest/install" >/dev/null
  cmake --build $gtest -j"$jobs" >$gtest.log 2>&1 || { cat $gtest.log; exit 1; }
  cmake --install $gtest >/dev/null
fi
build=build/windows
cmake -S . -B $build --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DGTest_DIR="$root/$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build $build -j"$jobs" >$build.log 2>&1 || { cat $build.log; exit 1; }
(cd $build && cpack -G ZIP >/dev/null)
# The Linux programs the Windows ones are compared with.
linux=build/release
if [ ! -x $linux/bin/datpack ]; then
  cmake -S . -B $linux -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build $linux -j"$jobs" --target vorlex unvorlex datappend datinfo datpack >/dev/null
fi
win=$root/$build/bin
lin=$root/$linux/bin

export WINEPREFIX=$root/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "== windows: wine prefix"
# A server that stays up between the runs, which then start in a fraction of
# a second; the first start of the prefix takes a while.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
wineboot -i >/dev/null 2>&1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*"
}
check() {  # check WHAT COMMAND...: the command succeeds
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# The Windows path of a Linux one (Wine's drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# run SIDE NAME PROGRAM ARGS...: runs the Linux or the Windows program in
# $work/SIDE, and keeps its stdout, stderr and status in $work/NAME.SIDE.*
# The Linux one runs in the C locale: the Windows one writes to no console,
# so datinfo list escapes names that are not ASCII, as it does in that
# locale.
run() {
  local side=$1 name=$2 program=$3
  shift 3
  local status=0
  if [ "$side" = lin ]; then
    (cd "$work/lin" && LC_ALL=C "$lin/$program" "$@" >"$work/$name.lin.out" 2>"$work/$name.lin.err") || status=$?
  else
    (cd "$work/win" && wine "$win/$program.exe" "$@" >"$work/$name.win.out" 2>"$work/$name.win.err") || status=$?
  fi
  echo "$status" >"$work/$name.$side.status"
}

# same NAME: both runs printed the same lines, the Windows one with CR LF
# at the end of every line, and ended with the same status.
same() {
  local name=$1 ok=1 stream
  for stream in out err; do
    local expected=$work/$name.lin.$stream actual=$work/$name.win.$stream
    if ! sed 's/\r$//' "$actual" | cmp -s "$expected" -; then
      ok=0
      echo "  $name: std$stream differs (Linux, then Windows):"
      diff <(cat -A "$expected") <(cat -A "$actual") | head -n 10 || true
    elif ! python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(d.count(b"\n") != d.count(b"\r\n"))' "$actual"; then
      ok=0
      echo "  $name: std$stream has a line end without CR"
    fi
  done
  if ! cmp -s "$work/$name.lin.status" "$work/$name.win.status"; then
    ok=0
    echo "  $name: status $(cat "$work/$name.lin.status") on Linux, $(cat "$work/$name.win.status") on Windows"
  fi
  [ $ok = 1 ]
}

# both NAME PROGRAM ARGS...: runs both and compares them.
both() {
  local name=$1
  shift
  run lin "$name" "$@"
  run win "$name" "$@"
  check "$name" same "$name"
}

# same-files FILE...: the files are byte for byte the same on both sides.
same_files() {
  local file
  for file in "$@"; do
    cmp -s "$work/lin/$file" "$work/win/$file" || { echo "  $file differs"; return 1; }
  done
}

echo "== windows: programs and DLL are self-contained"
for file in "$win"/*.exe "$win"/packtools.dll; do
  [ -f "$file" ] || continue
  runtime=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' |
            grep -iE '^(libstdc\+\+|libgcc|libwinpthread)' || true)
  check "$(basename "$file") needs no MinGW runtime DLL${runtime:+ (needs $runtime)}" test -z "$runtime"
done
for program in vorlex unvorlex datappend datinfo datpack; do
  check "$program.exe was built" test -f "$win/$program.exe"
done

echo "== windows: platform tests"
tests=$root/$build/tests/platform/platform_tests.exe
if wine "$tests" >"$work/platform.log" 2>&1; then pass; else fail "platform tests"; tail -n 40 "$work/platform.log"; fi

# The library's tests (tests/library), which run the Windows programs as
# their reference: found on the search path beside packtools.dll. Each test
# counts. The few that need what only POSIX systems have (named pipes in the
# file system) leave those cases out on Windows; lock holders and waits take
# their Windows forms (tests/common).
echo "== windows: library tests"
if WINEPATH=$(winpath "$win") wine "$root/$build/tests/library/library_tests.exe" >"$work/library.log" 2>&1; then
  count=$(tr -d '\r' <"$work/library.log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p')
  passed=$((passed + ${count:-1}))
else
  fail "library tests"
  grep -E '^\[  FAILED  \]|Failure' "$work/library.log" | head -n 40
fi

echo "== windows: the programs against the Linux ones"
mkdir -p "$work/inputs" "$work/lin" "$work/win"
(
  cd "$work/inputs"
  : >EMPTY.BIN
  printf 'hello, world\n' >HELLO.TXT
  seq 1 60000 >COUNT.TXT                    # repetitive, several blocks
  head -c 70000 /dev/urandom >RANDOM.BIN    # incompressible
  printf 'spaces in the name\n' >'with space.txt'
  printf 'a UTF-8 name\n' >$'\xc3\xa9t\xc3\xa9.bin'
)
cp -a "$work/inputs/." "$work/lin/"
cp -a "$work/inputs/." "$work/win/"
inputs=(EMPTY.BIN HELLO.TXT COUNT.TXT RANDOM.BIN 'with space.txt' $'\xc3\xa9t\xc3\xa9.bin')

# vorlex, both forms: the same bytes, messages and statuses.
both vorlex.usage vorlex
both vorlex.missing vorlex NOPE.BIN NOPE.VX
both vorlex.itself vorlex HELLO.TXT HELLO.TXT
for i in "${!inputs[@]}"; do
  both "vorlex.$i" vorlex "${inputs[$i]}" "$i.VX"
  both "vorlex.bare.$i" vorlex "${inputs[$i]}" "$i.VXB" -bare
  check "vorlex output $i" same_files "$i.VX" "$i.VXB"
done
# An output named by a drive-letter path with backslash folders.
mkdir -p "$work/win/out"
run win vorlex.drive vorlex COUNT.TXT "$(winpath "$work/win/out/COUNT.VX")"
check "vorlex to a drive-letter path" cmp -s "$work/lin/2.VX" "$work/win/out/COUNT.VX"

# unvorlex: round trips of both forms, tests, and a damaged file.
for i in "${!inputs[@]}"; do
  both "unvorlex.$i" unvorlex "$i.VX" "$i.OUT"
  both "unvorlex.bare.$i" unvorlex -bare "$i.VXB" "$i.OUTB"
  check "round trip $i" cmp -s "$work/inputs/${inputs[$i]}" "$work/win/$i.OUT"
  check "bare round trip $i" cmp -s "$work/inputs/${inputs[$i]}" "$work/win/$i.OUTB"
done
both unvorlex.test unvorlex -t 1.VX 2.VX 3.VXB
# Decoded bytes on standard output go out unchanged, not in text mode.
run win unvorlex.stdout unvorlex 2.VX -
check "unvorlex to standard output, byte for byte" cmp -s "$work/inputs/COUNT.TXT" "$work/unvorlex.stdout.win.out"
for side in lin win; do head -c 900 "$work/$side/2.VX" >"$work/$side/CUT.VX"; done
both unvorlex.damaged unvorlex CUT.VX CUT.OUT
check "a damaged file leaves no output" test ! -e "$work/win/CUT.OUT"
both unvorlex.usage unvorlex

# datappend: appends, names from Windows paths, refusals; the same archive.
mkdir -p "$work/win/sub"
cp "$work/inputs/HELLO.TXT" "$work/win/sub/NOPE.BIN"
cp "$work/inputs/HELLO.TXT" "$work/lin/sub\\NOPE.BIN"  # one name on Linux
both datappend.usage datappend D.DAT
both datappend.first datappend D.DAT HELLO.TXT
both datappend.container datappend D.DAT 2.VX
both datappend.folder datappend D.DAT 'sub\NOPE.BIN'
both datappend.space datappend D.DAT 'with space.txt'
both datappend.utf8 datappend D.DAT $'\xc3\xa9t\xc3\xa9.bin'
both datappend.wildcard datappend D.DAT '*.bin'
both datappend.missing datappend D.DAT GONE.BIN
both datappend.again datappend D.DAT HELLO.TXT
both datappend.itself datappend D.DAT D.DAT
both datappend.directory datappend D.DAT D.dir
check "the archives" same_files D.DAT D.dir
# The data file named by a drive-letter path: the directory file beside it.
mkdir -p "$work/lin/G" "$work/win/G"
(cd "$work/lin" && "$lin/datappend" G/D.DAT HELLO.TXT >/dev/null 2>&1)
run win datappend.drive datappend "$(winpath "$work/win/G/D.DAT")" HELLO.TXT
check "datappend with a drive-letter path" same_files G/D.DAT G/D.dir

# datpack: one run, plain and compressed, with a backslash folder; a
# duplicate name is refused and changes nothing, and a missing file is
# refused in the words the Linux program uses.
both datpack.plain datpack P.DAT HELLO.TXT COUNT.TXT 'with space.txt' 'sub\NOPE.BIN'
both datpack.compressed datpack -c -j 2 P.DAT RANDOM.BIN $'\xc3\xa9t\xc3\xa9.bin'
both datpack.duplicate datpack P.DAT HELLO.TXT
both datpack.missing datpack M.DAT HELLO.TXT NOPE.MISSING
check "the packed archives" same_files P.DAT P.dir

# datpack --sync: the pair is written under temporary names and put in
# place with the platform's replace call; a second run changes nothing,
# and a run after an edit replaces the pair again, as on Linux.
both datpack.sync datpack --sync -c S.DAT HELLO.TXT COUNT.TXT RANDOM.BIN
both datpack.sync-again datpack --sync -c S.DAT HELLO.TXT COUNT.TXT RANDOM.BIN
both datpack.sync-fewer datpack --sync -c S.DAT COUNT.TXT HELLO.TXT
check "the synced archives" same_files S.DAT S.dir
check "no temporary file or journal is left beside a synced archive" \
  test -z "$(find "$work/win" -maxdepth 1 \( -name '.S.*' -o -name '*.journal' \) -print)"

# datpack -T: lists as Windows tools write them, under a name that is not
# ASCII: UTF-16 with its byte-order mark and CR LF (PowerShell's ">"), UTF-8
# with one (Notepad); the same archive as on Linux. A list in the console's
# OEM code page (dir /b > list.txt) is refused by its line, alike.
for side in lin win; do
  { printf '\xff\xfe'; printf 'HELLO.TXT\r\n\xc3\xa9t\xc3\xa9.bin\r\n' | iconv -f UTF-8 -t UTF-16LE; } \
    >"$work/$side/"$'list-\xc3\xa9.txt'
  printf '\xef\xbb\xbfCOUNT.TXT\r\n' >"$work/$side/bom.txt"
  printf 'HELLO.TXT\r\n\x82t\x82.bin\r\n' >"$work/$side/oem.txt"
done
both datpack.list-utf16 datpack -T $'list-\xc3\xa9.txt' -T bom.txt L.DAT
check "the archives packed from lists" same_files L.DAT L.dir
both datpack.list-oem datpack -T oem.txt O.DAT
check "a list in the OEM code page is refused by its line" \
  grep -q $'^datpack: oem.txt: line 2 is not UTF-8 text' "$work/datpack.list-oem.win.err"

# A file that another program holds open and shares with nobody (a helper
# that opens it with no share flags, as an editor or a running program may)
# is said to be in use, not "Permission denied".
cat >"$work/hold.c" <<'HOLD'
#include <windows.h>
/* hold FILE...: opens each file sharing it with nobody, creates HELD, and
   keeps them open until the file RELEASE appears (at most a minute). */
int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (CreateFileW(argv[i], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL) == INVALID_HANDLE_VALUE) return 1;
    }
    CloseHandle(CreateFileW(L"HELD", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    for (int i = 0; i < 1200 && GetFileAttributesW(L"RELEASE") == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    return 0;
}
HOLD
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/hold.exe" "$work/hold.c"
mkdir -p "$work/held"
cp "$work/inputs/HELLO.TXT" "$work/held/"
printf 'HELLO.TXT\n' >"$work/held/list.txt"
printf 'x' >"$work/held/HELD.DAT"
(cd "$work/held" && exec wine "$work/hold.exe" HELLO.TXT list.txt HELD.DAT) &
holder=$!
for _ in $(seq 1 1200); do [ -e "$work/held/HELD" ] && break; sleep 0.05; done
status=0
(cd "$work/held" && wine "$win/datpack.exe" H.DAT HELLO.TXT >held.out 2>held.err) || status=$?
check "a file held open is in use by another program (got $status: $(cat "$work/held/held.err"))" \
  grep -q $'^datpack: HELLO.TXT: cannot open: File is in use by another program\r$' "$work/held/held.err"
status=0
(cd "$work/held" && wine "$win/datpack.exe" -T list.txt H.DAT >list.out 2>list.err) || status=$?
check "a list held open is in use by another program (got $status: $(cat "$work/held/list.err"))" \
  grep -q $'^datpack: list.txt: cannot open the list: File is in use by another program\r$' "$work/held/list.err"
check "and nothing was made" test ! -e "$work/held/H.DAT" -a ! -e "$work/held/H.dir"
# The library says so too: vorlex's input, datappend's archive.
(cd "$work/held" && wine "$win/vorlex.exe" HELLO.TXT H.VX >/dev/null 2>vorlex.err) || true
check "vorlex: the input is in use (got: $(cat "$work/held/vorlex.err"))" \
  grep -q $'vorlex: HELLO.TXT: File is in use by another program\r$' "$work/held/vorlex.err"
(cd "$work/held" && wine "$win/datappend.exe" HELD.DAT list.txt >/dev/null 2>datappend.err) || true
check "datappend: the archive is in use (got: $(cat "$work/held/datappend.err"))" \
  grep -q $'^datappend: HELD.DAT: cannot open or create the data file: File is in use by another program\r$' \
  "$work/held/datappend.err"
touch "$work/held/RELEASE"
wait "$holder" || true

# The progress line shows on a real console only: with standard error on
# NUL, which the C runtime's isatty calls a terminal, there is none.
status=0
(cd "$work/win" && wine cmd /c "$(winpath "$root/$build/tests/platform/console_tests.exe") 2>NUL" \
  >"$work/console.out" 2>&1) || status=$?
check "no progress line on NUL (got $status: $(tail -n 5 "$work/console.out"))" test $status = 0

# datinfo reads what the Windows datappend wrote, as on Linux.
both datinfo.list datinfo list D.DAT
both datinfo.check datinfo check -d D.DAT
both datinfo.extract datinfo extract D.DAT NOPE.BIN NOPE.OUT
both datinfo.extract.utf8 datinfo extract D.DAT $'\xc3\xa9t\xc3\xa9.bin' UTF8.OUT
both datinfo.extract.decoded datinfo extract -d D.DAT 2.VX COUNT.OUT
check "datinfo extract" same_files NOPE.OUT UTF8.OUT COUNT.OUT
run win datinfo.stdout datinfo extract -d D.DAT 2.VX -
check "datinfo extract to standard output, byte for byte" \
  cmp -s "$work/inputs/COUNT.TXT" "$work/datinfo.stdout.win.out"
both datinfo.missing datinfo extract D.DAT NOPE.XYZ NOPE.OUT2
both datinfo.itself datinfo extract -f D.DAT NOPE.BIN D.dir
check "the archives after extract over their own file" same_files D.DAT D.dir

# extract --all of names that mean something else on Windows: a device, a
# stream after a colon, a name that loses its last dot, and two names that
# differ only in case, which a Windows folder holds as one file. Each gets a
# file of its own in the folder, under a fallback name.
mkdir -p "$work/hostile"
(
  cd "$work/hostile"
  for name in NUL con.txt 'a:b' x. case.bin CASE.BIN ok.bin; do printf '%s\n' "$name" >"$name"; done
  "$lin/datpack" H.DAT NUL con.txt 'a:b' x. case.bin CASE.BIN ok.bin >/dev/null
  mkdir win && mv H.DAT H.dir win/
)
status=0
(cd "$work/hostile/win" && wine "$win/datinfo.exe" extract --all -f H.DAT OUT >../all.out 2>../all.err) || status=$?
check "extract --all of Windows names ends with status 0 (got $status: $(cat "$work/hostile/all.err"))" test $status = 0
hostile_ok() {
  local stored file
  while IFS=' ' read -r stored file; do
    [ "$(cat "$work/hostile/win/OUT/$file" 2>/dev/null)" = "$stored" ] || { echo "  $stored: not in OUT/$file"; return 1; }
  done <<'EOF'
NUL _NUL.0
con.txt _con.txt.1
a:b a_b.2
x. x_.3
case.bin case.bin
CASE.BIN CASE.BIN.5
ok.bin ok.bin
EOF
  [ "$(ls "$work/hostile/win/OUT" | wc -l)" = 7 ] || { ls -la "$work/hostile/win/OUT"; return 1; }
}
check "extract --all gives every Windows name a file of its own" hostile_ok
hostile_lines() {
  grep -q $'^0\tNUL\twritten (fallback name: not a plain file name)\tOUT\\\\_NUL.0\r$' "$work/hostile/all.out" &&
    grep -q $'^5\tCASE.BIN\twritten (fallback name: entry 4 has the name)\tOUT\\\\CASE.BIN.5\r$' "$work/hostile/all.out"
}
check "extract --all names the fallback names (got: $(tr '\t\r' ' ~' <"$work/hostile/all.out"))" hostile_lines
# The folder as Windows users write it: backslashes, and a \\?\ path, where
# only a backslash separates; the paths are printed as given.
status=0
long_folder="\\\\?\\$(winpath "$work/hostile/win/LONG")"
(cd "$work/hostile/win" && wine "$win/datinfo.exe" extract --all H.DAT "$long_folder" >../long.out 2>../long.err) ||
  status=$?
check "extract --all into a \\\\?\\ folder (got $status: $(cat "$work/hostile/long.err"))" \
  test $status = 0 -a "$(ls "$work/hostile/win/LONG" 2>/dev/null | wc -l)" = 7
long_lines() {
  grep -qF "$(printf '6\tok.bin\twritten\t%s\\ok.bin\r' "$long_folder")" "$work/hostile/long.out"
}
check "extract --all prints the \\\\?\\ folder as given (got: $(tr '\t\r' ' ~' <"$work/hostile/long.out"))" long_lines
# A name cut to 12 bytes inside a character (datappend stores such names)
# has no UTF-16 form: --all writes it under a fallback name, and extract
# without an output name refuses it with the usual message.
mkdir -p "$work/cut"
(
  cd "$work/cut"
  printf 'cut\n' >"$(printf 'a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.bin')"
  "$lin/datappend" C.DAT a*.bin >/dev/null
)
status=0
(cd "$work/cut" && wine "$win/datinfo.exe" extract --all C.DAT OUT >cut.out 2>cut.err) || status=$?
check "extract --all of a name cut inside a character (got $status: $(cat "$work/cut/cut.err"))" \
  test $status = 0 -a "$(cat "$work/cut/OUT/$(printf 'a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9_.0')" 2>/dev/null)" = cut
status=0
(cd "$work/cut" && wine "$win/datinfo.exe" extract --index 0 C.DAT >one.out 2>one.err) || status=$?
check "extract of a name cut inside a character without an output is refused" \
  grep -q "is not a plain file name" "$work/cut/one.err"
status=0
(cd "$work/hostile/win" && wine "$win/datinfo.exe" extract H.DAT NUL >../one.out 2>../one.err) || status=$?
check "extract of the entry NUL without an output is refused" test $status = 1 -a ! -s "$work/hostile/one.out"

echo "== windows: an interrupted append is rolled back by the next run"
# A large file is being copied into the archive when the process is
# killed: the journal is on disk, the archive files are half changed.
head -c $((64 * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$work/win/BIG.BIN"
cp "$work/win/D.DAT" "$work/win/D.dir" "$work/lin/"
size=$(stat -c %s "$work/win/D.DAT")
(cd "$work/win" && exec wine "$win/datappend.exe" D.DAT BIG.BIN >/dev/null 2>&1) &
started=$!
for _ in $(seq 1 3000); do
  [ "$(stat -c %s "$work/win/D.DAT")" -gt "$size" ] && break
  sleep 0.01
done
# The run and every process it started (Wine's loader may stand between).
kill_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do kill_tree "$child"; done
  kill -9 "$1" 2>/dev/null || true
}
# The run itself first, at once (Wine's loader execs into it): a copy of
# 64 MiB can end while the tree is still being walked.
kill -9 "$started" 2>/dev/null || true
kill_tree "$started"
wait "$started" 2>/dev/null || true
check "the killed append left its journal" test -e "$work/win/D.dir.journal"
run lin datappend.recover datappend D.DAT HELLO.TXT
run win datappend.recover datappend D.DAT HELLO.TXT
check "the next run says it rolled back" \
  grep -q $'^datappend: D.dir: rolled back an interrupted append of this archive (journal D.dir.journal)\r$' \
  "$work/datappend.recover.win.err"
check "and then appends" same_files D.DAT D.dir
check "no journal is left" test ! -e "$work/win/D.dir.journal" -a ! -e "$work/win/D.DAT.journal"

echo "== windows: two appends at once take turns"
mkdir -p "$work/win/two"
cp "$work/win/BIG.BIN" "$work/win/two/ONE.BIN"
cp "$work/win/BIG.BIN" "$work/win/two/TWO.BIN"
(cd "$work/win/two" && exec wine "$win/datappend.exe" T.DAT ONE.BIN >/dev/null 2>&1) &
first=$!
(cd "$work/win/two" && exec wine "$win/datappend.exe" T.DAT TWO.BIN >/dev/null 2>&1) &
second=$!
check "the first of two appends at once" wait "$first"
check "the second of two appends at once" wait "$second"
check "both are in the archive, whole" \
  grep -q '^T.DAT: ok, 2 entries' <(cd "$work/win/two" && "$lin/datinfo" check T.DAT)

echo "== windows: Ctrl-C stops a run cleanly"
# Wine turns a SIGINT to the process into the console's Ctrl-C event, which
# the programs' console handler receives as on Windows.
# interrupt NAME DIR CONDITION PROGRAM ARGS...: starts the Windows program
# in DIR, sends Ctrl-C once the shell CONDITION holds (the run is under
# way), and keeps its output and status as run() does.
interrupt() {
  local name=$1 dir=$2 condition=$3 program=$4
  shift 4
  (cd "$dir" && exec wine "$win/$program.exe" "$@" >"$work/$name.win.out" 2>"$work/$name.win.err") &
  local started=$! status=0
  for _ in $(seq 1 3000); do
    eval "$condition" && break
    sleep 0.01
  done
  kill -INT "$started"
  wait "$started" || status=$?
  echo "$status" >"$work/$name.win.status"
}
# STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte.
ctrl_c_status=$((0xC000013A & 0xFF))
cp "$work/win/D.DAT" "$work/win/D.dir" "$work/lin/"
size=$(stat -c %s "$work/win/D.DAT")
interrupt datappend.ctrlc "$work/win" '[ "$(stat -c %s "$work/win/D.DAT")" -gt "$size" ]' datappend D.DAT BIG.BIN
check "Ctrl-C: the append is undone" same_files D.DAT D.dir
check "Ctrl-C: no journal is left" test ! -e "$work/win/D.dir.journal" -a ! -e "$work/win/D.DAT.journal"
check "Ctrl-C: the append says so" \
  grep -q $'^datappend: D.DAT: interrupted by SIGINT; the archive was left as it was\r$' "$work/datappend.ctrlc.win.err"
check "Ctrl-C: datappend ends with a Ctrl-C's status" test "$(cat "$work/datappend.ctrlc.win.status")" = $ctrl_c_status
mkdir -p "$work/win/stop"
head -c $((32 * 1024 * 1024)) /dev/urandom >"$work/win/NOISE.BIN"
interrupt vorlex.ctrlc "$work/win/stop" '[ -n "$(ls -A "$work/win/stop")" ]' vorlex ../NOISE.BIN NOISE.VX
check "Ctrl-C: vorlex leaves no output and no temporary file" test -z "$(ls -A "$work/win/stop")"
check "Ctrl-C: vorlex ends with a Ctrl-C's status" test "$(cat "$work/vorlex.ctrlc.win.status")" = $ctrl_c_status

echo "== windows: the zip"
zip=$(ls $build/packtools-*.zip 2>/dev/null | head -n 1 || true)
check "cpack wrote a zip" test -n "$zip"
if [ -n "$zip" ]; then
  listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
  for wanted in bin/vorlex.exe bin/unvorlex.exe bin/datappend.exe bin/datinfo.exe bin/datpack.exe bin/packtools.dll \
                lib/libpacktools.dll.a lib/libpacktools.a include/packtools/packtools.h README.md LICENSE \
                lib/python3/dist-packages/packtools/__init__.py lib/python3/dist-packages/packtools/packtools.dll; do
    check "the zip holds $wanted" grep -q "/$wanted\$" <<<"$listing"
  done
  # The Debian layout stays out: gzipped man pages Windows cannot read, and
  # second copies of README.md and LICENSE (doc/man has the pages as text).
  check "the zip holds no share/ folder" test -z "$(grep '^[^/]*/share/' <<<"$listing" || true)"
fi

echo "== windows: the examples against the zip"
# Built as a user builds them, with the cross compiler against the unpacked
# zip's headers and import library, and run beside packtools.dll. They take
# UTF-8 names from the UTF-16 command line as the programs do: pack stores
# what datpack -c stores, under an archive path that is not ASCII, and
# extract writes the bytes back out unchanged.
if [ -n "$zip" ]; then
  mkdir -p "$work/zip" "$work/examples"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
  unpacked=$(ls -d "$work/zip"/packtools-*)
  for example in pack extract; do
    check "examples/$example.c builds against the zip" \
      x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror -o "$work/examples/$example.exe" \
      "examples/$example.c" -I"$unpacked/include" -L"$unpacked/lib" -lpacktools
  done
  cp "$unpacked/bin/packtools.dll" "$work/examples/"
  mkdir -p "$work/examples/run"
  cp "$work/inputs/HELLO.TXT" "$work/inputs/COUNT.TXT" "$work/inputs/"$'\xc3\xa9t\xc3\xa9.bin' "$work/examples/run/"
  (cd "$work/examples/run" && LC_ALL=C "$lin/datpack" -c REF.DAT HELLO.TXT COUNT.TXT $'\xc3\xa9t\xc3\xa9.bin' >/dev/null)
  status=0
  (cd "$work/examples/run" && wine ../pack.exe $'\xc3\xa9.DAT' HELLO.TXT COUNT.TXT $'\xc3\xa9t\xc3\xa9.bin' \
    >../pack.out 2>../pack.err) || status=$?
  check "pack.exe with UTF-8 names (got $status: $(cat "$work/examples/pack.err"))" test $status = 0
  check "pack.exe stores what datpack -c stores" \
    cmp -s "$work/examples/run/REF.DAT" "$work/examples/run/"$'\xc3\xa9.DAT'
  check "and its directory file" cmp -s "$work/examples/run/REF.dir" "$work/examples/run/"$'\xc3\xa9.dir'
  status=0
  (cd "$work/examples/run" && wine ../extract.exe $'\xc3\xa9.DAT' $'\xc3\xa9t\xc3\xa9.bin' \
    >../extract.out 2>../extract.err) || status=$?
  check "extract.exe of a UTF-8 name from a UTF-8 path (got $status: $(cat "$work/examples/extract.err"))" \
    cmp -s "$work/inputs/"$'\xc3\xa9t\xc3\xa9.bin' "$work/examples/extract.out"
  status=0
  (cd "$work/examples/run" && wine ../extract.exe REF.DAT COUNT.TXT >../count.out 2>../count.err) || status=$?
  check "extract.exe writes decoded bytes unchanged" cmp -s "$work/inputs/COUNT.TXT" "$work/examples/count.out"
fi

echo "== windows: the developer's package"
# What a Windows developer looks for in the zip, checked in two copies of it
# unpacked into different folders: packtools.lib for MSVC-style linkers and
# its .def beside the MinGW import library, a CMake package and packtools.pc
# that find the folder from where they lie, the documents as Windows reads
# them, and in every program and the DLL a version resource and a manifest.
version=$(sed -n 's/^project(packtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -n "$zip" ]; then
  for wanted in lib/packtools.lib lib/packtools.def lib/pkgconfig/packtools.pc \
                lib/cmake/packtools/packtoolsConfig.cmake doc/library.md doc/examples/CMakeLists.txt \
                doc/examples/extract.c doc/man/vorlex.txt doc/man/unvorlex.txt doc/man/datappend.txt \
                doc/man/datinfo.txt doc/man/datpack.txt; do
    check "the zip holds $wanted" grep -q "/$wanted\$" <<<"$listing"
  done
  top=$(basename "$zip" .zip)
  for copy in one two; do
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/$copy"
  done
  one=$work/one/$top
  two=$work/two/$top

  # The .def file names the DLL and exports exactly the list the library
  # keeps; the import library holds an import of each of those names.
  def_exports() { sed -n 's/^ *\(pt_[a-z0-9_]*\)\r*$/\1/p' "$one/lib/packtools.def"; }
  check "packtools.def names packtools.dll" grep -q '^LIBRARY packtools.dll' "$one/lib/packtools.def"
  check "packtools.def exports lib/packtools.symbols" cmp -s <(def_exports) lib/packtools.symbols
  lib_imports() { x86_64-w64-mingw32-nm "$one/lib/packtools.lib" | sed -n 's/^.* I __imp_\(pt_.*\)$/\1/p' | sort; }
  check "packtools.lib imports every exported name from packtools.dll" cmp -s <(lib_imports) <(sort lib/packtools.symbols)

  # Version resources and manifests (scripts/windows_resources.py reads them).
  for file in "$one"/bin/*.exe "$one"/bin/packtools.dll; do
    check "$(basename "$file") carries version $version and its manifest" \
      python3 scripts/windows_resources.py "$file" "$version"
  done

  # The man pages as plain text with CR LF line ends.
  plain_text() {
    local page
    for page in "$one"/doc/man/*.txt; do
      grep -q '^NAME' "$page" || { echo "  $page: no NAME"; return 1; }
      python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(d.count(b"\n") != d.count(b"\r\n") or any(b > 126 or (b < 32 and b not in b"\r\n") for b in d))' "$page" ||
        { echo "  $page: not ASCII text with CR LF line ends"; return 1; }
    done
  }
  check "the man pages are plain text" plain_text

  # A program linked as with MSVC: clang for the MSVC target and lld-link,
  # against packtools.lib and no MinGW library (tests/windows/msvc_link.c).
  if command -v clang >/dev/null && command -v lld-link >/dev/null && command -v llvm-dlltool >/dev/null; then
    msvc=$work/msvc
    mkdir -p "$msvc"
    printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle\n  WriteFile\n  GetACP\n  ExitProcess\n' >"$msvc/kernel32.def"
    printf '1 24 "%s"\n' "$root/packaging/windows/packtools.manifest" >"$msvc/manifest.rc"
    msvc_link() {
      llvm-dlltool -m i386:x86-64 -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib" &&
        x86_64-w64-mingw32-windres -O res "$msvc/manifest.rc" "$msvc/manifest.res" &&
        clang --target=x86_64-pc-windows-msvc -ffreestanding -fno-builtin -fno-stack-protector -O2 -Wall -Wextra \
          -Werror -I "$one/include" -c tests/windows/msvc_link.c -o "$msvc/msvc_link.obj" &&
        lld-link /nologo /entry:start /subsystem:console /nodefaultlib /out:"$one/bin/msvc_link.exe" \
          "$msvc/msvc_link.obj" "$msvc/manifest.res" "$one/lib/packtools.lib" "$msvc/kernel32.lib"
    }
    check "lld-link links a program against packtools.lib" msvc_link
    msvc_imports() {
      x86_64-w64-mingw32-objdump -p "$one/bin/msvc_link.exe" |
        awk '/DLL Name:/ { dll = $3 } / pt_version$/ && dll == "packtools.dll" { found = 1 } END { exit !found }'
    }
    check "the program imports pt_version from packtools.dll" msvc_imports
    status=0
    wine "$one/bin/msvc_link.exe" >"$work/msvc.out" 2>"$work/msvc.err" || status=$?
    check "the program runs with packtools.dll and prints its version and the UTF-8 code page (got $status: $(cat "$work/msvc.out"))" \
      test $status = 0 -a "$(cat "$work/msvc.out")" = "$version 65001"
  else
    echo "  note: no clang, lld-link or llvm-dlltool here; packtools.lib is checked by its contents only"
  fi

  # A path of over 260 characters, as the manifest allows: the programs set
  # no such limit of their own. (Wine allows such paths without the
  # manifest too, so this cannot show that Windows reads it.)
  long=$work/long/$(printf 'a%.0s' {1..120})/$(printf 'b%.0s' {1..120})
  mkdir -p "$long"
  seq 1 1000 >"$long/IN.TXT"
  long_path() {
    local at status=0
    at=$(winpath "$long")
    (cd "$work" && wine "$one/bin/vorlex.exe" "$at\\IN.TXT" "$at\\IN.VX") >/dev/null 2>&1 || status=$?
    [ $status = 1 ] && (cd "$work" && wine "$one/bin/unvorlex.exe" "$at\\IN.VX" "$at\\OUT.TXT") >/dev/null 2>&1 &&
      cmp -s "$long/IN.TXT" "$long/OUT.TXT"
  }
  check "vorlex and unvorlex with paths of ${#long} characters" long_path

  # packtools.pc and the CMake package point into the folder they were
  # unpacked to, whichever it is.
  pc_paths() {  # pc_paths DIR: pkg-config's -I and -L name DIR's include and lib
    local flags include libdir
    flags=$(PKG_CONFIG_LIBDIR="$1/lib/pkgconfig" pkg-config --cflags --libs packtools) || return 1
    include=$(sed -n 's/.*-I\([^ ]*\).*/\1/p' <<<"$flags")
    libdir=$(sed -n 's/.*-L\([^ ]*\).*/\1/p' <<<"$flags")
    [ "$(realpath "$include")" = "$1/include" ] && [ "$(realpath "$libdir")" = "$1/lib" ] ||
      { echo "  pkg-config in $1: $flags"; return 1; }
  }
  cmake_paths() {  # cmake_paths DIR OTHER: the examples build against DIR and never name OTHER
    local examples=$work/examples-$(basename "$(dirname "$1")")
    cmake -S "$1/doc/examples" -B "$examples" --toolchain "$work/examples-toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$1" >"$examples.log" 2>&1 &&
      cmake --build "$examples" -j"$jobs" >>"$examples.log" 2>&1 || { tail -n 20 "$examples.log"; return 1; }
    grep -rqF "$1/lib/libpacktools.dll.a" "$examples/CMakeFiles" &&
      grep -rqF "$1/include" "$examples/CMakeFiles" &&
      ! grep -rqF "$2" "$examples" || { echo "  the examples' build in $examples does not point into $1 alone"; return 1; }
  }
  # The project's toolchain looks for packages under the MinGW root alone;
  # the examples' build looks where CMAKE_PREFIX_PATH says, as on Windows.
  printf 'include(%s)\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n' "$root/cmake/mingw-w64.cmake" \
    >"$work/examples-toolchain.cmake"
  if command -v pkg-config >/dev/null; then
    check "packtools.pc points into the first unpacked folder" pc_paths "$one"
    check "packtools.pc points into the second unpacked folder" pc_paths "$two"
  else
    echo "  note: no pkg-config here; packtools.pc is not checked"
  fi
  msvc_package() {  # the CMake package gives an MSVC-style linker packtools.lib
    mkdir -p "$work/msvc-package"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(msvc_package C)' 'set(MSVC 1)' \
      'find_package(packtools 1 REQUIRED)' 'get_target_property(implib packtools::packtools IMPORTED_IMPLIB_RELEASE)' \
      'file(WRITE ${CMAKE_BINARY_DIR}/implib.txt ${implib})' >"$work/msvc-package/CMakeLists.txt"
    cmake -S "$work/msvc-package" -B "$work/msvc-package/build" -DCMAKE_PREFIX_PATH="$two" >"$work/msvc-package.log" 2>&1 &&
      [ "$(cat "$work/msvc-package/build/implib.txt")" = "$two/lib/packtools.lib" ] ||
      { tail -n 20 "$work/msvc-package.log"; cat "$work/msvc-package/build/implib.txt"; return 1; }
  }
  check "the CMake package gives MSVC-style linkers packtools.lib" msvc_package
  check "the CMake package points into the first unpacked folder" cmake_paths "$one" "$two"
  check "the CMake package points into the second unpacked folder" cmake_paths "$two" "$one"
fi

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
