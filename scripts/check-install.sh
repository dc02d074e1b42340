#!/usr/bin/env bash
# Checks the install tree of a configured and built build folder: cmake
# --install into a temporary prefix puts the five programs in bin/, a
# gzipped man page for each in share/man/man1/ and the licence (as
# "copyright") and README in share/doc/packtools/; every man page renders
# with man -l without a warning, and the installed companions answer
# --version. libpacktools is installed (shared with its soname and the
# exported names of lib/packtools.symbols, static, headers, packtools.pc,
# CMake package), and the examples build against the installed tree from a
# folder outside the source tree, once with pkg-config and once with
# find_package, and run (pack's archive compared with what vorlex and
# datappend leave, sync's with what datpack leaves in a new archive). The
# Python package lies in lib/python3/dist-packages/ and, imported from
# there, finds the library and makes a round trip
# through an archive. cpack writes a .deb and a .tar.gz holding the same
# files (the Python package too), with stripped programs; the .tar.gz carries LICENSE and README.md at
# its top; lintian, where installed, finds no error in the .deb (its
# warnings are shown).
# Usage: scripts/check-install.sh [BUILD_FOLDER]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
programs=(vorlex datappend unvorlex datinfo datpack)

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "install check: $*" >&2; failed=1; }
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing"
  page="$prefix/share/man/man1/$program.1.gz"
  if [ ! -f "$page" ]; then
    fail "share/man/man1/$program.1.gz is missing"
    continue
  fi
  gzip -t "$page" || fail "$program.1.gz is not gzipped"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $program.1 failed"
  [ -z "$warnings" ] || fail "man -l $program.1 warns: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "$program.1 renders no EXIT STATUS"
done
version=$(sed -n 's/^project(packtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for companion in unvorlex datinfo datpack; do
  [ -x "$prefix/bin/$companion" ] || continue
  out=$("$prefix/bin/$companion" --version) || fail "$companion --version failed"
  [ "$out" = "$companion $version" ] || fail "$companion --version says '$out', not '$companion $version'"
done
docs=share/doc/packtools
python_dir=lib/python3/dist-packages
cmp -s "$prefix/$docs/copyright" LICENSE || fail "$docs/copyright is not the licence"
cmp -s "$prefix/$docs/README.md" README.md || fail "$docs/README.md is not the README"
extra=$(find "$prefix" -type f | sed "s|^$prefix/||" | sort |
  grep -v -E "^(bin/[a-z]+|share/man/man1/[a-z]+\.1\.gz|$docs/(copyright|README\.md)|include/packtools/[a-z]+\.h|lib[a-z0-9_/-]*/(libpacktools\.(a|so\.[0-9.]+)|pkgconfig/packtools\.pc|cmake/packtools/packtools[A-Za-z-]*\.cmake)|$python_dir/packtools/[a-z_]+\.py)\$" || true)
[ -z "$extra" ] || fail "unexpected installed files: $extra"

# The library.
libdir=$(dirname "$(find "$prefix" -name libpacktools.a | head -n 1)")
library_files=(include/packtools/packtools.h "${libdir#"$prefix"/}/libpacktools.a" "${libdir#"$prefix"/}/libpacktools.so.1"
               "${libdir#"$prefix"/}/pkgconfig/packtools.pc" "${libdir#"$prefix"/}/cmake/packtools/packtoolsConfig.cmake")
for file in "${library_files[@]}"; do [ -e "$prefix/$file" ] || fail "$file is missing"; done
soname=$(objdump -p "$libdir/libpacktools.so.1" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libpacktools.so.1 ] || fail "the shared library's soname is '$soname', not libpacktools.so.1"
exported=$(nm -D --defined-only "$libdir/libpacktools.so.1" | awk '{print $3}' | sort)
[ "$exported" = "$(cat lib/packtools.symbols)" ] ||
  fail "the shared library exports other names than lib/packtools.symbols: $(diff <(echo "$exported") lib/packtools.symbols || true)"

# The examples, built outside the source tree against the installed tree.
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cp examples/*.c examples/CMakeLists.txt "$work/"
for example in extract pack sync stream; do
  PKG_CONFIG_PATH="$libdir/pkgconfig" cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$work/$example.c" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs packtools) -o "$work/$example-pc" ||
    fail "the $example example does not build with pkg-config"
done
cmake -S "$work" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the examples do not build with find_package"; }
if [ -x "$prefix/bin/vorlex" ] && [ -x "$prefix/bin/datappend" ]; then
  vorlex() { "$prefix/bin/vorlex" "$@" || [ $? -eq 1 ]; }  # a completed run ends with 1
  (cd "$work" && head -c 150000 /dev/urandom | od -A x -t x1 >TEXT.TXT && printf 'raw bytes\n' >RAW.BIN &&
   cp TEXT.TXT BARE.TXT && vorlex TEXT.TXT TEXT.VLX && vorlex BARE.TXT BARE.VLX -bare &&
   for f in TEXT.VLX BARE.VLX RAW.BIN; do "$prefix/bin/datappend" GAME.DAT "$f"; done) || fail "cannot build an archive"
  for example in "$work/extract-pc" "$work/build/extract" "$work/stream-pc" "$work/build/stream"; do
    (cd "$work" && LD_LIBRARY_PATH="$libdir" "$example" GAME.DAT TEXT.VLX | cmp -s - TEXT.TXT) || fail "$example did not decode a container"
    (cd "$work" && LD_LIBRARY_PATH="$libdir" "$example" GAME.DAT BARE.VLX | cmp -s - TEXT.TXT) || fail "$example did not decode a bare chain"
    (cd "$work" && LD_LIBRARY_PATH="$libdir" "$example" GAME.DAT RAW.BIN | cmp -s - RAW.BIN) || fail "$example did not copy a stored file"
    status=0; (cd "$work" && LD_LIBRARY_PATH="$libdir" "$example" GAME.DAT NOPE >/dev/null 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "$example ended with $status, not 1, for a missing entry"
  done
  # pack: one batch equals vorlex + datappend for each file in order, onto a
  # new archive and onto an existing one, with a name given twice.
  mkdir "$work/in" "$work/in/sub" "$work/programs"
  (cd "$work/in" && head -c 70000 /dev/urandom | od -A x -t x1 >A.TXT && : >EMPTY.TXT &&
   printf 'other bytes\n' >sub/A.TXT && head -c 3000 /dev/urandom >RAND.BIN) || fail "cannot make pack's inputs"
  files=(A.TXT EMPTY.TXT sub/A.TXT RAND.BIN)
  (cd "$work/programs" && for round in 1 2; do for f in "${files[@]}"; do
     vorlex "../in/$f" "$(basename "$f")" && "$prefix/bin/datappend" PACK.DAT "$(basename "$f")" >/dev/null 2>&1; done; done) ||
    fail "cannot build the archive with the programs"
  for example in "$work/pack-pc" "$work/build/pack"; do
    rm -rf "$work/packed" && mkdir "$work/packed"
    for round in 1 2; do
      (cd "$work/in" && LD_LIBRARY_PATH="$libdir" "$example" ../packed/PACK.DAT "${files[@]}" 2>/dev/null) ||
        fail "$example failed"
    done
    cmp -s "$work/packed/PACK.DAT" "$work/programs/PACK.DAT" && cmp -s "$work/packed/PACK.dir" "$work/programs/PACK.dir" ||
      fail "$example did not leave what vorlex and datappend leave"
    status=0; (cd "$work/in" && LD_LIBRARY_PATH="$libdir" "$example" ../packed/PACK.DAT A.TXT MISSING 2>/dev/null) || status=$?
    [ "$status" -eq 1 ] || fail "$example ended with $status, not 1, for a missing file"
    cmp -s "$work/packed/PACK.DAT" "$work/programs/PACK.DAT" || fail "$example changed the archive on a failure"
  done
  # sync: the archive becomes exactly the files given, as a datpack of them
  # into a new archive; a second run finds it up to date and writes nothing.
  (cd "$work/in" && "$prefix/bin/datpack" ../programs/SYNC.DAT A.TXT RAND.BIN EMPTY.TXT 2>/dev/null) ||
    fail "datpack failed"
  for example in "$work/sync-pc" "$work/build/sync"; do
    rm -rf "$work/synced" && mkdir "$work/synced" && cp "$work/packed/PACK.DAT" "$work/packed/PACK.dir" "$work/synced/"
    (cd "$work/in" && LD_LIBRARY_PATH="$libdir" "$example" ../synced/PACK.DAT A.TXT RAND.BIN EMPTY.TXT >/dev/null) ||
      fail "$example failed"
    cmp -s "$work/synced/PACK.DAT" "$work/programs/SYNC.DAT" && cmp -s "$work/synced/PACK.dir" "$work/programs/SYNC.dir" ||
      fail "$example did not leave what datpack leaves in a new archive"
    inode=$(stat -c %i "$work/synced/PACK.DAT")
    said=$(cd "$work/in" && LD_LIBRARY_PATH="$libdir" "$example" ../synced/PACK.DAT A.TXT RAND.BIN EMPTY.TXT) ||
      fail "$example failed on an archive that is the result already"
    [ "$said" = "../synced/PACK.DAT: up to date (3 files)" ] && [ "$(stat -c %i "$work/synced/PACK.DAT")" = "$inode" ] ||
      fail "$example rewrote an archive that was the result already ($said)"
  done
  # datpack: the same two rounds, one run each.
  rm -rf "$work/packed" && mkdir "$work/packed"
  for round in 1 2; do
    (cd "$work/in" && "$prefix/bin/datpack" -c --allow-duplicates ../packed/PACK.DAT "${files[@]}" 2>/dev/null) ||
      fail "datpack failed"
  done
  cmp -s "$work/packed/PACK.DAT" "$work/programs/PACK.DAT" && cmp -s "$work/packed/PACK.dir" "$work/programs/PACK.dir" ||
    fail "datpack did not leave what vorlex and datappend leave"
fi

# The Python package, imported from the install tree (it finds the library
# beside it, with no variable set), and a round trip through an archive.
if command -v python3 >/dev/null; then
  [ -f "$prefix/$python_dir/packtools/__init__.py" ] || fail "$python_dir/packtools is missing"
  (cd "$work" && env -u PACKTOOLS_LIBRARY PYTHONPATH="$prefix/$python_dir" PYTHONDONTWRITEBYTECODE=1 python3 -c '
import os, sys, packtools
assert os.path.dirname(packtools.__file__) == os.path.join(sys.argv[1], "packtools"), packtools.__file__
assert packtools.__version__ == sys.argv[2], packtools.__version__
data = b"a round trip through the installed package " * 100
packtools.append("PY.DAT", [("DATA.VLX", packtools.compress(data)), ("RAW.BIN", b"raw")])
with packtools.Archive("PY.DAT") as archive:
    assert archive.read_decoded(archive.find("DATA.VLX")) == data
    assert archive.read(1) == b"raw"
' "$prefix/$python_dir" "$version") || fail "the installed Python package does not work"
fi

# Packages, in a folder of their own.
packages=$(mktemp -d)
trap 'rm -rf "$prefix" "$work" "$packages"' EXIT
(cd "$build" && cpack -B "$packages" >"$packages/cpack.log" 2>&1) || { cat "$packages/cpack.log"; fail "cpack failed"; }
deb=$(find "$packages" -maxdepth 1 -name '*.deb' | head -n 1)
tgz=$(find "$packages" -maxdepth 1 -name '*.tar.gz' | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no .deb"
[ -n "$tgz" ] || fail "cpack wrote no .tar.gz"
debFiles=$([ -z "$deb" ] || dpkg-deb -c "$deb")
tgzFiles=$([ -z "$tgz" ] || tar -tzf "$tgz")
for program in "${programs[@]}"; do
  for file in "bin/$program" "share/man/man1/$program.1.gz"; do
    grep -q "/usr/$file\$" <<<"$debFiles" || fail "the .deb holds no usr/$file"
    grep -q "/$file\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $file"
  done
done
for file in "${library_files[@]}"; do
  grep -qE "/$(basename "$file")( -> .*)?\$" <<<"$debFiles" || fail "the .deb holds no $(basename "$file")"
  grep -q "/$(basename "$file")\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $(basename "$file")"
done
for file in "$docs/copyright" "$docs/README.md" "$python_dir/packtools/__init__.py" "$python_dir/packtools/_installed.py"; do
  grep -q "/usr/$file\$" <<<"$debFiles" || fail "the .deb holds no usr/$file"
done
for file in LICENSE README.md; do
  grep -q -E "^[^/]+/$file\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $file at its top"
done

# What the packages hold, unpacked: stripped programs, and the licence.
unpacked=$(mktemp -d)
trap 'rm -rf "$prefix" "$work" "$packages" "$unpacked"' EXIT
if [ -n "$deb" ] && [ -n "$tgz" ]; then
  dpkg-deb -x "$deb" "$unpacked/deb"
  mkdir "$unpacked/tgz" && tar -xzf "$tgz" -C "$unpacked/tgz" --strip-components=1
  for program in "${programs[@]}"; do
    for file in "$unpacked/deb/usr/bin/$program" "$unpacked/tgz/bin/$program"; do
      [ -f "$file" ] || continue
      # A stripped program has no symbol table left.
      if readelf -S "$file" 2>/dev/null | grep -q -E '\] \.symtab '; then
        fail "${file#"$unpacked"/} is not stripped"
      fi
    done
  done
  cmp -s "$unpacked/deb/usr/$docs/copyright" LICENSE || fail "the .deb's copyright is not the licence"
  cmp -s "$unpacked/tgz/LICENSE" LICENSE || fail "the .tar.gz's LICENSE is not the licence"
fi

# lintian judges the .deb as Debian's archive would: no error may remain.
if [ -n "$deb" ] && command -v lintian >/dev/null; then
  lintianReport=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  if grep -q '^E: ' <<<"$lintianReport"; then
    fail "lintian reports errors:
$lintianReport"
  elif [ -n "$lintianReport" ]; then
    echo "lintian's warnings on the .deb:"
    sed 's/^/  /' <<<"$lintianReport"
  fi
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "install check: ${#programs[@]} programs and man pages installed and rendered; libpacktools installed, examples built and run; the Python package imported and run; .deb and .tar.gz built"
