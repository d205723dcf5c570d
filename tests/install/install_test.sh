#!/bin/sh
# Installs a build into a private prefix, moves the prefix elsewhere, and
# builds and runs the clients of client/ against the moved files alone: once
# through the CMake package (find_package with a version and a component),
# once through the pkg-config files. Before that it checks what is
# installed (versioned shared objects, the headers under include/tavro
# alone), compiles every installed header on its own with nothing but
# -I<prefix>/include/tavro (as C++17 with -Wpedantic, and the C headers also
# as C99 and C11), and asks the package for versions (1 and 1.0 found, 2.0
# refused) and components (a missing one refused; a C client's components
# need no TBB).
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

run install "$cmake" --install "$build" --prefix "$tmp/installed"
# The client sees the tree only after it moved: nothing may name the place
# it was installed into.
mv "$tmp/installed" "$prefix"
for f in bin/memgauge lib/libTVDATE.so lib/libTVDATE.so.1 lib/libTVFCLib.so lib/libTVFCLib.so.1 \
         lib/cmake/TAVRO/TAVROConfig.cmake lib/cmake/TAVRO/TAVROConfigVersion.cmake lib/pkgconfig/TVDATE.pc \
         include/tavro/date/tvdate.h; do
  [ -e "$prefix/$f" ] || { echo "FAIL not installed: $f"; exit 1; }
done
# Nothing under include/ but the project's own folder.
others=$(ls -A "$prefix/include" | grep -vx tavro || true)
[ -z "$others" ] || { echo "FAIL installed beside include/tavro: $others"; exit 1; }
# Each library's SONAME carries the major version, and so do the names the
# libraries need of each other.
for lib in TVException TVAllocator TVFPFormat TVFCLib TVDATE; do
  readelf -d "$prefix/lib/lib$lib.so" >"$tmp/dynamic"
  grep -q "(SONAME).*\[lib$lib\.so\.1\]" "$tmp/dynamic" || { cat "$tmp/dynamic"; echo "FAIL SONAME of $lib"; exit 1; }
  if grep "(NEEDED).*\[libTV[A-Za-z]*\.so\]" "$tmp/dynamic"; then echo "FAIL $lib needs an unversioned name"; exit 1; fi
done
# The installed texts name no folder of the source or build tree, nor where
# the tree was installed.
if grep -rl -e "$build" -e "$clients" -e "$tmp/installed" "$prefix/include" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  echo "FAIL the installed files name the build or source tree or the install folder"
  exit 1
fi
run "memgauge of the moved tree" "$prefix/bin/memgauge" '{"num_rows": 3,"num_data_nodes": 5,"dist_style": "EVEN","columns" : [{"notnull": true,"unique": false,"type": "numeric","precision": 18,"scale": 0,"avg_value_length": 0,"cardinality": 11}]}'

# Every header alone.
include=$prefix/include/tavro
(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort) >"$tmp/headers"
while read -r header; do
  printf '#include "%s"\n' "$header" >"$tmp/alone.cpp"
  run "$header alone as C++17" "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$include" \
    "$tmp/alone.cpp"
done <"$tmp/headers"
for header in fclib/fcl.h fclib/number.h support/fpformat/fpformat.h platform/export.h; do
  printf '#include "%s"\nint alone;\n' "$header" >"$tmp/alone.c"
  for std in c99 c11; do
    run "$header alone as $std" "$cc" -std=$std -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$include" "$tmp/alone.c"
  done
done

# What the package answers: probe <what> <expected: found|refused> <text the
# output must hold> <find_package arguments after TAVRO> [cmake options]
probe() {
  what=$1 expected=$2 text=$3 arguments=$4
  shift 4
  rm -rf "$tmp/probe"
  mkdir "$tmp/probe"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\nfind_package(TAVRO %s)\nmessage(STATUS "TAVRO_VERSION=${TAVRO_VERSION}")\n' \
    "$arguments" >"$tmp/probe/CMakeLists.txt"
  if "$cmake" -S "$tmp/probe" -B "$tmp/probe/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" "$@" \
    >"$tmp/log" 2>&1; then
    outcome=found
  else
    outcome=refused
  fi
  if [ "$outcome" != "$expected" ] || ! grep -qF -- "$text" "$tmp/log"; then
    cat "$tmp/log"
    echo "FAIL $what: $outcome, expected $expected with \"$text\""
    exit 1
  fi
}
probe "version 1.0" found "TAVRO_VERSION=1.0" "1.0 REQUIRED COMPONENTS TVDATE"
probe "version 1" found "TAVRO_VERSION=1.0" "1 REQUIRED"
probe "version 1.0 exact" found "TAVRO_VERSION=1.0" "1.0 EXACT REQUIRED"
probe "version 2.0" refused "requested version \"2.0\"" "2.0 REQUIRED"
probe "a missing component" refused "required components not found: NoSuchLibrary" \
  "1.0 REQUIRED COMPONENTS TVDATE NoSuchLibrary"
probe "an optional missing component" found "TAVRO_VERSION=1.0" "1.0 REQUIRED COMPONENTS TVFCLib OPTIONAL_COMPONENTS NoSuchLibrary"
probe "C components without TBB" found "TAVRO_VERSION=1.0" "1.0 REQUIRED COMPONENTS TVFCLib TVFPFormat" \
  -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON
probe "TVDATE without TBB" refused "TBB" "1.0 REQUIRED COMPONENTS TVDATE" -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON

# Through the CMake package.
run "cmake configure" "$cmake" -S "$clients" -B "$tmp/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
run "cmake build" "$cmake" --build "$tmp/cmake" -j2
run "formula client (find_package)" "$tmp/cmake/formula_client"
run "library client (find_package)" "$tmp/cmake/library_client"

# Through pkg-config; the run path is the client's own.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
for lib in TVException TVAllocator TVFPFormat TVFCLib TVDATE; do
  version=$("$pkgconfig" --modversion "$lib")
  [ "$version" = 1.0 ] || { echo "FAIL pkg-config --modversion $lib: $version"; exit 1; }
done
c_libs=$("$pkgconfig" --cflags --libs TVFCLib TVFPFormat)
cxx_libs=$("$pkgconfig" --cflags --libs TVDATE TVException TVAllocator TVFCLib TVFPFormat)
# shellcheck disable=SC2086 # the flags are several words
run "formula client (pkg-config) build" "$cc" -std=c11 -pedantic -Wall -Wextra -Werror $flags \
  "$clients/formula_client.c" $c_libs -Wl,-rpath,"$prefix/lib" -o "$tmp/formula_client"
# shellcheck disable=SC2086
run "library client (pkg-config) build" "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags \
  "$clients/library_client.cpp" $cxx_libs -Wl,-rpath,"$prefix/lib" -o "$tmp/library_client"
run "formula client (pkg-config)" "$tmp/formula_client"
run "library client (pkg-config)" "$tmp/library_client"
echo "install: a moved tree's clients built and run through find_package and pkg-config"
