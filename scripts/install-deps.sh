#!/usr/bin/env bash
# Installs the build and test tools from Debian's packages when any is missing.
# Usage: scripts/install-deps.sh [--programs | --fuzz]
#   --programs  only what building the four programs needs (cmake, g++, make)
#   --fuzz      everything, and clang with its fuzzer runtime
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v objdump >/dev/null || need+=(binutils)
if [ "${1:-}" != "--programs" ]; then
  command -v man >/dev/null || need+=(man-db)
  command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
  command -v lintian >/dev/null || need+=(lintian)
  command -v python3 >/dev/null || need+=(python3)
  # mypy checks the Python package's type hints (Debian's, for its python3).
  /usr/bin/python3 -c "import mypy" 2>/dev/null || need+=(python3-mypy)
  # The wheel's checks: Debian's python3 with venv, pip, setuptools and wheel.
  /usr/bin/python3 -c 'import ensurepip' 2>/dev/null || need+=(python3-venv)
  /usr/bin/python3 -c 'import setuptools' 2>/dev/null || need+=(python3-setuptools)
  /usr/bin/python3 -c 'import wheel' 2>/dev/null || need+=(python3-wheel)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
fi
if [ "${1:-}" = "--fuzz" ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
    || need+=(libclang-rt-dev)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
