#!/usr/bin/env bash
# One step of the check of an installed Quarn (see CMakeLists.txt beside this
# file, which runs each step as a test):
#   Prefix             installs the build into a new temporary folder, then moves it
#   Layout             files in place, libraries find each other and nothing else
#   Headers            every installed header compiles alone with the prefix's include dir
#                      (HeaderAlone <header> checks one of them)
#   CMakeConsumer      programs built through find_package(Quarn) and run
#   PkgConfigConsumer  programs built through pkg-config and run
#   Examples           the example programs built from a copy of examples/ through
#                      find_package(Quarn); each answers --help, and as root the
#                      camera list runs in a network namespace of its own, empty
#   Cleanup            removes the temporary folder
# Settings come from the environment: QUARN_SOURCE_DIR, QUARN_BUILD_DIR,
# QUARN_INSTALL_STATE (a file that names the temporary folder), QUARN_LIBDIR,
# QUARN_CXX, QUARN_CXX_FLAGS (the sanitizers of the build, if any) and
# QUARN_CONSUMER_PROGRAMS (more program sources, separated by ':').
set -euo pipefail

step="$1"
source_dir="$(realpath "$QUARN_SOURCE_DIR")"
build_dir="$(realpath "$QUARN_BUILD_DIR")"
state="$QUARN_INSTALL_STATE"
libdir="$QUARN_LIBDIR"
cxx="$QUARN_CXX"
read -r -a cxx_flags <<< "${QUARN_CXX_FLAGS:-}"
smoke_program="$source_dir/tests/install/consumer/InstalledSdkSmoke.cpp"
# Installed programs find the libraries through their own search paths only.
unset LD_LIBRARY_PATH

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The temporary folder of this run and the moved prefix inside it.
load_state() {
  [ -f "$state" ] || fail "no installed prefix: the Prefix step did not run"
  work="$(cat "$state")"
  prefix="$work/prefix"
  [ -d "$prefix" ] || fail "the installed prefix $prefix is missing"
}

# Fails when a text mentions the source or build tree.
refuse_tree_paths() {
  local what="$1"
  shift
  if grep -lF -e "$source_dir" -e "$build_dir" "$@" >&2; then
    fail "$what names the source or build tree (see the files above)"
  fi
}

# Every library of the prefix that the file needs is found, and found in the prefix.
check_lookup() {
  local file="$1" ldd_out name path
  ldd_out="$(ldd "$file")"
  if grep -q "not found" <<< "$ldd_out"; then
    fail "$file: a needed library is not found:"$'\n'"$ldd_out"
  fi
  while read -r name _ path _; do
    if [ -e "$prefix/$libdir/$name" ] && [ "$(dirname "$(realpath "$path")")" != "$(realpath "$prefix/$libdir")" ]; then
      fail "$file loads $name from $path, not from the prefix"
    fi
  done < <(grep "=>" <<< "$ldd_out")
}

# Program sources: the smoke program and any further ones.
program_sources() {
  echo "$smoke_program"
  if [ -n "${QUARN_CONSUMER_PROGRAMS:-}" ]; then
    tr ':' '\n' <<< "$QUARN_CONSUMER_PROGRAMS"
  fi
}

step_Prefix() {
  local work
  work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-install.XXXXXX")"
  echo "$work" > "$state"
  cmake --install "$build_dir" --prefix "$work/staging" > "$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
  mv "$work/staging" "$work/prefix"
  echo "installed into $work/staging, moved to $work/prefix"
}

step_Layout() {
  load_state
  local required=(
    "$libdir/libquarn.so" "$libdir/libquarn.so.0" "$libdir/libquarntl.so" "$libdir/libquarntl.so.0"
    "$libdir/libtavixlog.so" "$libdir/libmetavision.so" "$libdir/libGenApi_gcc54_v3_3_TAVIX.so" "$libdir/libGCBase_gcc54_v3_3_TAVIX.so"
    include/Quarn/QLogger.h include/Quarn/GenApiCustom.h include/quarntl/GenTL.h
    include/GenICam.h include/GenApi/GenApi.h include/GCBase/GCException.h
    "$libdir/cmake/Quarn/QuarnConfig.cmake" "$libdir/cmake/Quarn/QuarnConfigVersion.cmake"
    "$libdir/pkgconfig/quarn.pc")
  local file
  for file in "${required[@]}"; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
  done
  [ ! -e "$prefix/include/tavixlog" ] || fail "the logging library's header is installed; applications do not use it"

  local libraries=0 runpath
  while IFS= read -r file; do
    runpath="$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = '$ORIGIN' ] || fail "$file has RUNPATH '$runpath', not '\$ORIGIN'"
    check_lookup "$file"
    libraries=$((libraries + 1))
  done < <(find "$prefix/$libdir" -maxdepth 1 -type f -name '*.so*')
  [ "$libraries" -ge 5 ] || fail "only $libraries libraries installed"

  # Text files (headers, package files) name no path of this checkout.
  mapfile -t texts < <(grep -rlI "" "$prefix")
  refuse_tree_paths "the installed tree" "${texts[@]}"
  echo "$libraries libraries with RUNPATH \$ORIGIN, each finding the others in the prefix"
}

# Directories that standard and C library headers come from: the compiler's
# own, the multiarch folder, and the C library and kernel headers in /usr/include.
toolchain_header() {
  case "$1" in
    /usr/include/c++/* | /usr/lib/gcc/* | /usr/lib/llvm-*/* | /usr/include/x86_64-linux-gnu/*) return 0 ;;
    /usr/include/linux/* | /usr/include/asm-generic/*) return 0 ;;
    /usr/include/*/*) return 1 ;;
    /usr/include/*) return 0 ;;
  esac
  return 1
}

step_Headers() {
  load_state
  local include_dir
  include_dir="$(realpath "$prefix/include")"
  mapfile -t headers < <(cd "$include_dir" && find . -name '*.h' | sed 's|^\./||' | sort)
  [ "${#headers[@]}" -gt 0 ] || fail "no headers installed"
  mkdir -p "$work/headers"
  printf '%s\n' "${headers[@]}" | xargs -P "$(nproc)" -I{} bash "$0" HeaderAlone {} ||
    fail "not every header stands alone (see above)"
  echo "${#headers[@]} headers compile alone with only $include_dir"
}

# One header of the Headers step, in a translation unit of its own.
step_HeaderAlone() {
  load_state
  local header="$1" include_dir tu dependency
  include_dir="$(realpath "$prefix/include")"
  tu="$(realpath "$work")/headers/${header//\//_}.cpp"
  printf '#include <%s>\n' "$header" > "$tu"
  # -H lists the headers that were read, one per line after dots that give
  # the depth; clang's dependency file would also name headers that the
  # standard library only probes for with __has_include.
  "$cxx" -std=c++20 -Wall -Wextra -Werror -I"$include_dir" -fsyntax-only -H "$tu" 2> "$tu.headers" ||
    { cat "$tu.headers" >&2; fail "$header does not compile on its own"; }
  while IFS= read -r dependency; do
    case "$dependency" in
      "$tu" | "$include_dir"/*) ;;
      *) toolchain_header "$dependency" || fail "$header includes $dependency, which is neither installed nor standard" ;;
    esac
  done < <(sed -n 's/^\.\+ //p' "$tu.headers" | xargs realpath)
}

step_CMakeConsumer() {
  load_state
  local source="$work/cmake-consumer" build="$work/cmake-consumer-build" extra=""
  rm -rf "$source" "$build"
  cp -r "$source_dir/tests/install/consumer" "$source"
  # Further programs are copied beside it, so that no command names the checkout.
  mkdir -p "$source/more"
  local program
  while IFS= read -r program; do
    cp "$program" "$source/more/"
    extra="${extra:+$extra;}$source/more/$(basename "$program")"
  done < <(program_sources | tail -n +2)
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${cxx_flags[*]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DQUARN_CONSUMER_PROGRAMS="$extra" > "$work/cmake-consumer.log" ||
    { cat "$work/cmake-consumer.log" >&2; fail "configuring the consumer project"; }
  local found
  found="$(sed -n 's/^Quarn_DIR:PATH=//p' "$build/CMakeCache.txt")"
  [ "$found" = "$prefix/$libdir/cmake/Quarn" ] || fail "find_package(Quarn) found $found, not the prefix's package"
  cmake --build "$build" || fail "building the consumer project"
  refuse_tree_paths "the consumer's compile and link commands" "$build/build.ninja" "$build/compile_commands.json"
  while IFS= read -r program; do
    check_lookup "$build/$(basename "$program" .cpp)"
  done < <(program_sources)
  ctest --test-dir "$build" --output-on-failure --no-tests=error
}

step_PkgConfigConsumer() {
  load_state
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  local pcdir cflags libs pc_libdir flag
  pcdir="$(pkg-config --variable=pcfiledir quarn)"
  [ "$(realpath "$pcdir")" = "$(realpath "$prefix/$libdir/pkgconfig")" ] || fail "pkg-config found quarn.pc in $pcdir"
  read -r -a cflags <<< "$(pkg-config --cflags quarn)"
  read -r -a libs <<< "$(pkg-config --libs quarn)"
  pc_libdir="$(pkg-config --variable=libdir quarn)"
  for flag in "${cflags[@]}" "${libs[@]}"; do
    case "$flag" in
      -I* | -L*)
        case "$(realpath "${flag:2}")" in
          "$(realpath "$prefix")"/*) ;;
          *) fail "pkg-config gives $flag, outside the prefix" ;;
        esac ;;
    esac
  done
  local out="$work/pkgconfig-consumer" program binary
  rm -rf "$out"
  mkdir -p "$out"
  while IFS= read -r program; do
    binary="$out/$(basename "$program" .cpp)"
    cp "$program" "$binary.cpp"
    "$cxx" -std=c++20 -Wall -Wextra -Werror "${cxx_flags[@]}" "${cflags[@]}" "$binary.cpp" \
      "${libs[@]}" -Wl,-rpath,"$pc_libdir" -o "$binary" || fail "building $program through pkg-config"
    check_lookup "$binary"
    mkdir -p "$binary.run"
    (cd "$binary.run" && "$binary") || fail "$(basename "$binary") failed"
  done < <(program_sources)
}

step_Examples() {
  load_state
  local source="$work/examples" build="$work/examples-build" program
  rm -rf "$source" "$build"
  cp -r "$source_dir/examples" "$source"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${cxx_flags[*]}" \
    -DCMAKE_PREFIX_PATH="$prefix" > "$work/examples.log" ||
    { cat "$work/examples.log" >&2; fail "configuring the examples"; }
  [ "$(sed -n 's/^Quarn_DIR:PATH=//p' "$build/CMakeCache.txt")" = "$prefix/$libdir/cmake/Quarn" ] ||
    fail "the examples did not find the prefix's package"
  cmake --build "$build" >> "$work/examples.log" || { cat "$work/examples.log" >&2; fail "building the examples"; }
  refuse_tree_paths "the examples' compile and link commands" "$build/build.ninja" "$build/compile_commands.json"
  for program in quarn-list-cameras quarn-acquire quarn-acquire-callback quarn-feature-file; do
    check_lookup "$build/$program"
    "$build/$program" --help > /dev/null || fail "$program --help failed"
  done
  # Discovery broadcasts must not reach a real network: the list runs in a
  # new network namespace, which holds only its loopback interface.
  if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null; then
    (cd "$work" && unshare --net "$build/quarn-list-cameras" --discovery 100) > "$work/list.log" 2>&1 ||
      { cat "$work/list.log" >&2; fail "quarn-list-cameras failed"; }
    grep -q "^0 camera(s) answered" "$work/list.log" || { cat "$work/list.log" >&2; fail "unexpected camera list"; }
    echo "the examples build against the prefix, and the camera list runs"
  else
    echo "the examples build against the prefix (the camera list needs root for its own namespace)"
  fi
}

step_Cleanup() {
  if [ -f "$state" ]; then
    rm -rf "$(cat "$state")"
    rm -f "$state"
  fi
}

case "$step" in
  Prefix | Layout | Headers | CMakeConsumer | PkgConfigConsumer | Examples | Cleanup) "step_$step" ;;
  HeaderAlone) step_HeaderAlone "$2" ;;
  *) fail "unknown step '$step'" ;;
esac
