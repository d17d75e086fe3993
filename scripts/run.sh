#!/usr/bin/env bash
# The main job: installs the dependencies, builds the libraries, the examples
# and the camera simulator (release), acquires images with the acquisition
# example and saves the last one as a PNG file.
#
# With no camera named, the camera is our simulator: it runs in a network
# namespace of its own, joined by a veth pair (192.0.2.0/24) to a second
# namespace in which the example runs, so that discovery never leaves the two.
# Both namespaces are removed on every exit. This needs root.
# With --camera or --no-simulator the example runs on this host's own network
# interfaces against a real camera instead.
#
# usage: scripts/run.sh [options] [-- more quarn-acquire options]
#   --camera ID      serial number or IP address of a real camera
#   --no-simulator   the first real camera that answers discovery
#   --count N        images to acquire (default 10)
#   --output FILE    the PNG file (default quarn-image.png in this folder)
#   --build-dir DIR  build folder (default build-release in the checkout)
#   --no-build       use what the build folder holds: no dependencies, no build
set -euo pipefail

program="scripts/run.sh"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
camera=""
simulator=1
count=10
output="quarn-image.png"
build_dir="$source_dir/build-release"
build=1
example_args=()

fail() {
  echo "$program: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --camera) [ $# -ge 2 ] || fail "--camera needs a serial number or IP address"; camera="$2"; simulator=0; shift ;;
    --no-simulator) simulator=0 ;;
    --count) [ $# -ge 2 ] || fail "--count needs a number"; count="$2"; shift ;;
    --output) [ $# -ge 2 ] || fail "--output needs a file name"; output="$2"; shift ;;
    --build-dir) [ $# -ge 2 ] || fail "--build-dir needs a folder"; build_dir="$(realpath -m "$2")"; shift ;;
    --no-build) build=0 ;;
    --) shift; example_args=("$@"); break ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) fail "unknown option $1 (see --help)" ;;
  esac
  shift
done
output="$(realpath -m "$output")"

if [ "$simulator" -eq 1 ] && [ "$(id -u)" -ne 0 ]; then
  fail "the camera simulator runs in network namespaces, which need root.
Run it as root (sudo $program), or name a real camera with --camera <serial-or-ip> or --no-simulator."
fi

if [ "$build" -eq 1 ]; then
  "$source_dir/scripts/deps.sh"
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUARN_BUILD_TESTS=ON -DQUARN_BUILD_BENCH=OFF -DQUARN_BUILD_EXAMPLES=ON
  cmake --build "$build_dir" --target quarn_examples quarn-camsim
fi
acquire="$build_dir/examples/quarn-acquire"
camsim="$build_dir/tests/sim/quarn-camsim"
[ -x "$acquire" ] || fail "$acquire is not built"
acquire_args=(--count "$count" --output "$output" "${example_args[@]}")

if [ "$simulator" -eq 0 ]; then
  [ -z "$camera" ] || acquire_args+=(--camera "$camera")
  "$acquire" "${acquire_args[@]}"
  echo "The PNG file is $output"
  exit 0
fi

[ -x "$camsim" ] || fail "$camsim is not built"
command -v ip >/dev/null || fail "the ip command (iproute2) is missing"

# Names carry this script's process ID, so that runs side by side never meet.
host_ns="quarn-run-$$-host"
camera_ns="quarn-run-$$-camera"
host_if="qrh$$"
camera_if="qrc$$"
simulator_log="$(mktemp "${TMPDIR:-/tmp}/quarn-camsim.XXXXXX")"
simulator_pid=""
example_pid=""

stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

cleanup() {
  stop "$example_pid"
  stop "$simulator_pid"
  # Removing a namespace removes the veth end inside it, and with it the pair.
  ip netns delete "$host_ns" 2>/dev/null || true
  ip netns delete "$camera_ns" 2>/dev/null || true
  rm -f "$simulator_log"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

ip netns add "$host_ns"
ip netns add "$camera_ns"
ip link add "$host_if" netns "$host_ns" type veth peer name "$camera_if" netns "$camera_ns"
ip -n "$host_ns" addr add 192.0.2.1/24 dev "$host_if"
ip -n "$camera_ns" addr add 192.0.2.2/24 dev "$camera_if"
for ns_if in "$host_ns:$host_if" "$camera_ns:$camera_if"; do
  ip -n "${ns_if%%:*}" link set lo up
  ip -n "${ns_if%%:*}" link set "${ns_if#*:}" up
done

# The simulator streams 30 frames a second while acquisition is active.
ip netns exec "$camera_ns" "$camsim" -i "$camera_if" -s SIM00001 -r 30 > "$simulator_log" 2>&1 &
simulator_pid=$!
for _ in $(seq 100); do
  grep -q "listening" "$simulator_log" && break
  kill -0 "$simulator_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "listening" "$simulator_log" || fail "the camera simulator did not start:
$(cat "$simulator_log")"
echo "Camera simulator SIM00001 at 192.0.2.2 in network namespace $camera_ns"

# The example runs in the background so that a signal to this script is
# handled at once: the shell waits for it with `wait`, which signals interrupt.
ip netns exec "$host_ns" "$acquire" "${acquire_args[@]}" &
example_pid=$!
status=0
wait "$example_pid" || status=$?
example_pid=""
[ "$status" -eq 0 ] || exit "$status"
echo "The PNG file is $output"
