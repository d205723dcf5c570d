#!/bin/sh
# Installs a build into a private prefix and builds and runs the clients of
# client/ against the installed files alone: once through the CMake package
# (find_package), once through the pkg-config files. Before that, every
# installed header is compiled on its own with nothing but -I<prefix>/include
# (as C++17, and the C headers also as C11).
# install_test.sh <cmake> <build dir> <clients dir> <C compiler> <C++ compiler> <pkg-config> [flags]
# flags (one argument) go to every compile and link: the build's sanitizers.
set -eu
cmake=$1 build=$2 clients=$3 cc=$4 cxx=$5 pkgconfig=$6 flags=${7-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavro-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

run() {  # what command...: runs the command, its output shown only when it fails
  what=$1
  shift
  if ! "$@" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    echo "FAIL $what"
    exit 1
  fi
}

run install "$cmake" --install "$build" --prefix "$prefix"
for f in bin/memgauge lib/libTVDATE.so lib/libTVFCLib.so lib/cmake/TAVRO/TAVROConfig.cmake lib/pkgconfig/TVDATE.pc \
         include/date/tvdate.h; do
  [ -e "$prefix/$f" ] || { echo "FAIL not installed: $f"; exit 1; }
done
# The installed texts name no folder of the source or build tree.
if grep -rl -e "$build" -e "$clients" "$prefix/include" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  echo "FAIL the installed files name the build or source tree"
  exit 1
fi

# Every header alone.
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | sort) >"$tmp/headers"
while read -r header; do
  printf '#include "%s"\n' "$header" >"$tmp/alone.cpp"
  run "$header alone as C++" "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$tmp/alone.cpp"
done <"$tmp/headers"
for header in fclib/fcl.h fclib/number.h support/fpformat/fpformat.h platform/export.h; do
  printf '#include "%s"\nint alone;\n' "$header" >"$tmp/alone.c"
  run "$header alone as C11" "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" \
    "$tmp/alone.c"
done

# Through the CMake package.
run "cmake configure" "$cmake" -S "$clients" -B "$tmp/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
run "cmake build" "$cmake" --build "$tmp/cmake" -j2
run "formula client (find_package)" "$tmp/cmake/formula_client"
run "library client (find_package)" "$tmp/cmake/library_client"

# Through pkg-config; the run path is the client's own.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
c_libs=$("$pkgconfig" --cflags --libs TVFCLib TVFPFormat)
cxx_libs=$("$pkgconfig" --cflags --libs TVDATE TVException TVAllocator TVFCLib TVFPFormat)
# shellcheck disable=SC2086 # the flags are several words
run "formula client (pkg-config) build" "$cc" -std=c11 -pedantic -Wall -Wextra -Werror $flags \
  "$clients/formula_client.c" $c_libs -Wl,-rpath,"$prefix/lib" -o "$tmp/formula_client"
# shellcheck disable=SC2086
run "library client (pkg-config) build" "$cxx" -std=c++17 -Wall -Wextra -Werror $flags \
  "$clients/library_client.cpp" $cxx_libs -Wl,-rpath,"$prefix/lib" -o "$tmp/library_client"
run "formula client (pkg-config)" "$tmp/formula_client"
run "library client (pkg-config)" "$tmp/library_client"
echo "install: clients built and run through find_package and pkg-config"
