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
# there, finds the library and makes a round trip through an archive. The
# wheel the build wrote holds the package, the library, its metadata and
# the licence; pip installs it into a fresh venv, offline, and the Python
# tests pass against that copy, which uses the library inside it.
# python/pyproject.toml builds and installs offline with Debian's
# setuptools. cpack writes four .deb files, split as Debian splits a
# library (libpacktools1, libpacktools-dev, python3-packtools, packtools),
# each file in one package, which dpkg installs together into a scratch
# root, and a .tar.gz of the whole tree with LICENSE and README.md at its
# top; programs and library are stripped; lintian, where installed, finds
# no error in the .deb files and no sign of a wrong split (its other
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
  grep -v -E "^(bin/[a-z]+|share/man/man1/[a-z]+\.1\.gz|$docs/(copyright|README\.md)|include/packtools/[a-z]+\.h|lib[a-z0-9_/-]*/(libpacktools\.(a|so\.[0-9.]+)|pkgconfig/packtools\.pc|cmake/packtools/packtools[A-Za-z-]*\.cmake)|$python_dir/packtools/([a-z_]+\.py|py\.typed))\$" || true)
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

# The wheel the build wrote (dist/ in the build folder): its file list,
# its RECORD's hashes (wheel unpack checks each), and installed with pip
# into a fresh venv, offline, the Python tests pass against that copy:
# no PYTHONPATH, no LD_LIBRARY_PATH, and PACKTOOLS_LIBRARY naming no file,
# for the package loads the library inside it first. The tests run from a
# copy outside the source tree, so that nothing imports python/.
# Debian's python3 has venv, pip, setuptools and wheel.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
wheel=$(find "$build/dist" -maxdepth 1 -name "packtools-$version-py3-none-*.whl" 2>/dev/null | head -n 1)
if [ -z "$wheel" ]; then
  fail "the build wrote no wheel packtools-$version-py3-none-*.whl in $build/dist"
else
  dist_info="packtools-$version.dist-info"
  expected=$( (for module in python/packtools/*.py python/packtools/py.typed; do echo "packtools/$(basename "$module")"; done
              echo packtools/libpacktools.so.1
              for file in LICENSE METADATA RECORD WHEEL top_level.txt; do echo "$dist_info/$file"; done) | sort)
  listed=$("$python" -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$wheel")
  [ "$listed" = "$expected" ] || fail "the wheel holds other files than expected: $(diff <(echo "$expected") <(echo "$listed") || true)"
  "$python" -m wheel unpack -d "$work/wheel" "$wheel" >/dev/null || fail "wheel unpack refuses the wheel"
  unpacked_wheel="$work/wheel/packtools-$version"
  cmp -s "$unpacked_wheel/$dist_info/LICENSE" LICENSE || fail "the wheel's LICENSE is not the licence"
  grep -qx "Version: $version" "$unpacked_wheel/$dist_info/METADATA" || fail "the wheel's METADATA names no Version: $version"
  grep -qx "Tag: py3-none-$(uname -s | tr A-Z a-z)_$(uname -m)" "$unpacked_wheel/$dist_info/WHEEL" ||
    fail "the wheel's tag is not py3-none-$(uname -s | tr A-Z a-z)_$(uname -m)"
  soname=$(objdump -p "$unpacked_wheel/packtools/libpacktools.so.1" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = libpacktools.so.1 ] || fail "the wheel's library has the soname '$soname'"
  # A test runs the venv's python as the user nobody: the venv must be readable.
  chmod go+rx "$work"
  "$python" -m venv "$work/venv" && "$work/venv/bin/pip" install --quiet --no-cache-dir --no-index "$wheel" ||
    fail "pip cannot install the wheel into a fresh venv"
  mkdir -p "$work/wheel-tests/tests/python" "$work/wheel-tests/docs" "$work/wheel-tests/include"
  cp tests/python/*.py "$work/wheel-tests/tests/python/" && cp docs/python.md "$work/wheel-tests/docs/" &&
    cp -r include/packtools "$work/wheel-tests/include/"
  wheelEnvironment=(env -u PYTHONPATH -u LD_LIBRARY_PATH PACKTOOLS_LIBRARY=/nonexistent/libpacktools.so.1
                    PYTHONDONTWRITEBYTECODE=1)
  for program in "${programs[@]}"; do wheelEnvironment+=("${program^^}=$prefix/bin/$program"); done
  (cd "$work/wheel-tests" && "${wheelEnvironment[@]}" "$work/venv/bin/python" -c '
import os, sys, sysconfig, packtools
from packtools import _library
folder = os.path.join(sysconfig.get_paths()["platlib"], "packtools")
assert os.path.dirname(packtools.__file__) == folder, packtools.__file__
assert _library.lib._name == os.path.join(folder, "libpacktools.so.1"), _library.lib._name
assert os.path.exists(os.path.join(folder, "py.typed"))
assert packtools.__version__ == sys.argv[1], packtools.__version__
' "$version") || fail "the package installed from the wheel is not the one imported, or not with its own library"
  (cd "$work/wheel-tests" && "${wheelEnvironment[@]}" "$work/venv/bin/python" -m unittest discover -s tests/python \
     >"$work/wheel-tests.log" 2>&1) && grep -q "^Ran [1-9][0-9]* tests" "$work/wheel-tests.log" ||
    { tail -n 40 "$work/wheel-tests.log"; fail "the Python tests fail against the installed wheel"; }
fi

# pyproject.toml: pip builds the package from a copy of python/ with
# Debian's setuptools, offline (--no-build-isolation --no-index), into a
# venv that sees the system's packages; that package has no library
# inside and loads the one the dynamic loader finds (here the install tree's).
cp -rL python "$work/python-source" && rm -rf "$work/python-source/packtools/__pycache__"
if "$python" -m venv --system-site-packages "$work/venv-source" &&
   "$work/venv-source/bin/pip" install --quiet --no-cache-dir --no-build-isolation --no-index "$work/python-source" >"$work/pip.log" 2>&1; then
  (cd "$work" && env -u PYTHONPATH -u PACKTOOLS_LIBRARY LD_LIBRARY_PATH="$libdir" PYTHONDONTWRITEBYTECODE=1 \
     "$work/venv-source/bin/python" -c '
import os, sys, packtools
from packtools import _library
folder = os.path.dirname(packtools.__file__)
assert folder.startswith(sys.prefix) and "site-packages" in folder, folder
assert not os.path.exists(os.path.join(folder, "libpacktools.so.1")), "a library inside"
assert _library.lib._name == "libpacktools.so.1", _library.lib._name
assert os.path.exists(os.path.join(folder, "py.typed"))
assert packtools.__version__ == sys.argv[1], packtools.__version__
data = b"built from pyproject.toml " * 100
assert packtools.decompress(packtools.compress(data)) == data
' "$version") || fail "the package built from pyproject.toml does not work"
else
  cat "$work/pip.log"; fail "pip cannot build and install python/ offline with --no-build-isolation"
fi

# Packages, in a folder of their own.
packages=$(mktemp -d)
trap 'rm -rf "$prefix" "$work" "$packages"' EXIT
(cd "$build" && cpack -B "$packages" >"$packages/cpack.log" 2>&1) || { cat "$packages/cpack.log"; fail "cpack failed"; }
tgz=$(find "$packages" -maxdepth 1 -name '*.tar.gz' | head -n 1)
[ -n "$tgz" ] || fail "cpack wrote no .tar.gz"
tgzFiles=$([ -z "$tgz" ] || tar -tzf "$tgz")

# The Debian packages, split as Debian splits a library: the shared library
# alone in libpacktools1; what programs build against in libpacktools-dev;
# the Python package in python3-packtools; the programs in packtools. The
# last three depend on exactly this release of libpacktools1. Each has its
# copyright and changelog.
arch=$(dpkg --print-architecture)
declare -A debs=([libpacktools1]="$packages/libpacktools1_${version}_$arch.deb"
                 [libpacktools-dev]="$packages/libpacktools-dev_${version}_$arch.deb"
                 [python3-packtools]="$packages/python3-packtools_${version}_all.deb"
                 [packtools]="$packages/packtools_${version}_$arch.deb")
written=$(cd "$packages" && ls -- *.deb 2>/dev/null | sort | tr '\n' ' ')
wanted=$(for deb in "${debs[@]}"; do basename "$deb"; done | sort | tr '\n' ' ')
[ "$written" = "$wanted" ] || fail "cpack wrote the .deb files '$written', not '$wanted'"
declare -A debFiles
for package in "${!debs[@]}"; do
  [ -f "${debs[$package]}" ] || continue
  debFiles[$package]=$(dpkg-deb -c "${debs[$package]}" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | sed 's|^\./|/|')
  for file in copyright changelog.gz; do
    grep -qx "/usr/share/doc/$package/$file" <<<"${debFiles[$package]}" || fail "$package holds no usr/share/doc/$package/$file"
  done
  if [ "$package" != libpacktools1 ]; then
    grep -qF "libpacktools1 (= $version)" <<<"$(dpkg-deb -f "${debs[$package]}" Depends)" ||
      fail "$package does not depend on libpacktools1 (= $version): $(dpkg-deb -f "${debs[$package]}" Depends)"
  fi
done
# holds PACKAGE REGEX WHAT: the file matching REGEX lies in PACKAGE and in no other.
holds() {
  local package=$1 pattern=$2 other
  grep -qE "$pattern" <<<"${debFiles[$package]:-}" || fail "$package holds no $3"
  for other in "${!debs[@]}"; do
    [ "$other" = "$package" ] || ! grep -qE "$pattern" <<<"${debFiles[$other]:-}" || fail "$other holds $3 too"
  done
}
for program in "${programs[@]}"; do
  holds packtools "^/usr/bin/$program\$" "usr/bin/$program"
  holds packtools "^/usr/share/man/man1/$program\.1\.gz\$" "$program.1.gz"
done
holds packtools "^/usr/$docs/README\.md\$" "the README"
holds libpacktools1 "/libpacktools\.so\.1\$|/libpacktools\.so\.1 -> " "libpacktools.so.1"
holds libpacktools-dev "/libpacktools\.so -> " "the link libpacktools.so"
holds libpacktools-dev "/libpacktools\.a\$" "libpacktools.a"
holds libpacktools-dev "^/usr/include/packtools/packtools\.h\$" "the headers"
holds libpacktools-dev "/pkgconfig/packtools\.pc\$" "packtools.pc"
holds libpacktools-dev "/cmake/packtools/packtoolsConfig\.cmake\$" "the CMake package"
for file in __init__.py _installed.py py.typed; do
  holds python3-packtools "^/usr/$python_dir/packtools/$file\$" "$python_dir/packtools/$file"
done
for package in "${!debs[@]}"; do
  [ "$package" = libpacktools1 ] || ! grep -qE "/libpacktools\.so\.1\.[0-9.]+\$" <<<"${debFiles[$package]:-}" ||
    fail "$package holds the shared library"
done
grep -qx "/usr/share/lintian/overrides/packtools" <<<"${debFiles[packtools]:-}" || fail "packtools holds no lintian overrides"

# The four install together: dpkg installs them into a scratch root (its
# own database, which holds this system's entries of the packages they
# depend on, so that libc6 and python3 count as installed); packtools alone
# is refused there, for want of libpacktools1. No maintainer script runs:
# the packages have none (libpacktools1's ldconfig is a trigger).
root=$(mktemp -d)
trap 'rm -rf "$prefix" "$work" "$packages" "$root"' EXIT
dpkgRoot() {
  rm -rf "$root" && mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" &&
    touch "$root/var/lib/dpkg/available" &&
    dpkg-query -s $(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
                    sed 's/^ *//; s/[ (].*//' | grep -v -x -E 'libpacktools1|' | sort -u) >"$root/var/lib/dpkg/status" &&
    dpkg --root="$root" --force-not-root --log=/dev/null --no-triggers "$@" >"$work/dpkg.log" 2>&1
}
if [ ${#debFiles[@]} -eq 4 ]; then
  for package in "${!debs[@]}"; do
    [ -z "$(dpkg-deb --ctrl-tarfile "${debs[$package]}" | tar -t | grep -E 'preinst|postinst|prerm|postrm' || true)" ] ||
      fail "$package has maintainer scripts"
  done
  dpkgRoot -i "${debs[@]}" || { cat "$work/dpkg.log"; fail "dpkg cannot install the four packages together"; }
  [ -x "$root/usr/bin/datinfo" ] && [ -f "$root/usr/include/packtools/packtools.h" ] ||
    fail "the four packages installed together lack their files"
  ! dpkgRoot -i "${debs[packtools]}" || fail "dpkg installs packtools without libpacktools1"
fi

# The .tar.gz holds the whole tree, with LICENSE and README.md at its top.
for program in "${programs[@]}"; do
  for file in "bin/$program" "share/man/man1/$program.1.gz"; do
    grep -q "/$file\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $file"
  done
done
for file in "${library_files[@]}"; do
  grep -q "/$(basename "$file")\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $(basename "$file")"
done
for file in LICENSE README.md; do
  grep -q -E "^[^/]+/$file\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $file at its top"
done

# What the packages hold, unpacked: stripped programs and library, and the licence.
unpacked=$(mktemp -d)
trap 'rm -rf "$prefix" "$work" "$packages" "$root" "$unpacked"' EXIT
if [ ${#debFiles[@]} -eq 4 ] && [ -n "$tgz" ]; then
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked/deb"; done
  mkdir "$unpacked/tgz" && tar -xzf "$tgz" -C "$unpacked/tgz" --strip-components=1
  for file in "${programs[@]/#/usr/bin/}" "${programs[@]/#/bin/}" $(cd "$unpacked/deb" && ls usr/lib/*/libpacktools.so.1.* usr/lib/libpacktools.so.1.* 2>/dev/null); do
    for tree in "$unpacked/deb" "$unpacked/tgz"; do
      [ -f "$tree/$file" ] || continue
      # A stripped file has no symbol table left.
      if readelf -S "$tree/$file" 2>/dev/null | grep -q -E '\] \.symtab '; then
        fail "${tree#"$unpacked"/}/$file is not stripped"
      fi
    done
  done
  for package in "${!debs[@]}"; do
    cmp -s "$unpacked/deb/usr/share/doc/$package/copyright" LICENSE || fail "$package's copyright is not the licence"
  done
  cmp -s "$unpacked/tgz/LICENSE" LICENSE || fail "the .tar.gz's LICENSE is not the licence"
fi

# lintian judges the four .deb files as Debian's archive would: no error may
# remain, nor a warning that the split is wrong (a library package named
# after no soname, the .so link in the wrong package); its other warnings
# are shown.
if [ ${#debFiles[@]} -eq 4 ] && command -v lintian >/dev/null; then
  lintianReport=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -E '^[EW]: ' || true)
  if grep -q -E '^E: |package-name-doesnt-match-sonames|link-to-shared-library-in-wrong-package' <<<"$lintianReport"; then
    fail "lintian reports errors or a wrong split:
$lintianReport"
  elif [ -n "$lintianReport" ]; then
    echo "lintian's warnings on the .deb files:"
    sed 's/^/  /' <<<"$lintianReport"
  fi
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "install check: ${#programs[@]} programs and man pages installed and rendered; libpacktools installed, examples built and run; the Python package imported and run, its wheel installed into a venv and tested, python/ built offline; four .deb files installed together, and a .tar.gz built"
