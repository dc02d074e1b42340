#!/bin/sh
# header_standards.sh CC CXX INCLUDE: every public header, included from each
# C standard from C89 and each C++ standard from C++11, with every warning an
# error. C++ adds -Wold-style-cast, which many C++ code bases build with: a
# C cast in a header macro would break them. Standards the compiler does not
# know are skipped.
cc=$1 cxx=$2 include=$3
source=$(dirname "$0")/header_standards.c
status=0
for standard in c89 c99 c11 c17; do
  "$cc" -std=$standard -x c -fsyntax-only /dev/null 2>/dev/null || continue
  "$cc" -std=$standard -x c -I"$include" -Wall -Wextra -Wpedantic -Werror -fsyntax-only "$source" ||
    { echo "the headers do not compile as $standard"; status=1; }
done
for standard in c++11 c++14 c++17 c++20 c++23; do
  "$cxx" -std=$standard -x c++ -fsyntax-only /dev/null 2>/dev/null || continue
  "$cxx" -std=$standard -x c++ -I"$include" -Wall -Wextra -Wpedantic -Wold-style-cast -Werror -fsyntax-only \
    "$source" || { echo "the headers do not compile as $standard"; status=1; }
done
exit $status
