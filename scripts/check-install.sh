#!/usr/bin/env bash
# Checks the install tree of a configured and built build folder: cmake
# --install into a temporary prefix puts the four programs in bin/, a
# gzipped man page for each in share/man/man1/ and the licence (as
# "copyright") and README in share/doc/packtools/; every man page renders
# with man -l without a warning, and the installed companions answer
# --version. cpack writes a .deb and a .tar.gz holding the same files, with
# stripped programs; the .tar.gz carries LICENSE and README.md at its top;
# lintian, where installed, finds no error in the .deb (its warnings are
# shown).
# Usage: scripts/check-install.sh [BUILD_FOLDER]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
programs=(vorlex datappend unvorlex datinfo)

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
for companion in unvorlex datinfo; do
  [ -x "$prefix/bin/$companion" ] || continue
  out=$("$prefix/bin/$companion" --version) || fail "$companion --version failed"
  [ "$out" = "$companion $version" ] || fail "$companion --version says '$out', not '$companion $version'"
done
docs=share/doc/packtools
cmp -s "$prefix/$docs/copyright" LICENSE || fail "$docs/copyright is not the licence"
cmp -s "$prefix/$docs/README.md" README.md || fail "$docs/README.md is not the README"
extra=$(find "$prefix" -type f | sed "s|^$prefix/||" | sort |
  grep -v -E "^(bin/[a-z]+|share/man/man1/[a-z]+\.1\.gz|$docs/(copyright|README\.md))\$" || true)
[ -z "$extra" ] || fail "unexpected installed files: $extra"

# Packages, in a folder of their own.
packages=$(mktemp -d)
trap 'rm -rf "$prefix" "$packages"' EXIT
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
for file in "$docs/copyright" "$docs/README.md"; do
  grep -q "/usr/$file\$" <<<"$debFiles" || fail "the .deb holds no usr/$file"
done
for file in LICENSE README.md; do
  grep -q -E "^[^/]+/$file\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $file at its top"
done

# What the packages hold, unpacked: stripped programs, and the licence.
unpacked=$(mktemp -d)
trap 'rm -rf "$prefix" "$packages" "$unpacked"' EXIT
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
echo "install check: ${#programs[@]} programs and man pages installed and rendered; .deb and .tar.gz built"
