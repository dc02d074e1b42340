#!/usr/bin/env bash
# Checks the install tree of a configured and built build folder: cmake
# --install into a temporary prefix puts the four programs in bin/ and a man
# page for each in share/man/man1/, every man page renders with man -l
# without a warning, the installed companions answer --version, and cpack
# writes a .deb and a .tar.gz holding the same files.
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
  page="$prefix/share/man/man1/$program.1"
  if [ ! -f "$page" ]; then
    fail "share/man/man1/$program.1 is missing"
    continue
  fi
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
extra=$(find "$prefix" -type f | sed "s|^$prefix/||" | sort | grep -v -E '^(bin/[a-z]+|share/man/man1/[a-z]+\.1)$' || true)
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
  for file in "bin/$program" "share/man/man1/$program.1"; do
    grep -q "/usr/$file\$" <<<"$debFiles" || fail "the .deb holds no usr/$file"
    grep -q "/$file\$" <<<"$tgzFiles" || fail "the .tar.gz holds no $file"
  done
done

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "install check: ${#programs[@]} programs and man pages installed and rendered; .deb and .tar.gz built"
