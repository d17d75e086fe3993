#!/usr/bin/env bash
# Runs the README's main-job command, scripts/run.sh, with the programs of this
# build (--no-build): it acquires from the simulator in its own namespaces and
# writes a PNG; stopped with SIGTERM mid-run, it still removes its namespaces
# and processes; with a named camera it runs the example on the interfaces it
# has (here a new network namespace with nothing in it, so that discovery
# stays inside) and starts no simulator; without root and without a named
# camera it refuses to start.
# usage: run_script_test.sh <source dir> <build dir>
set -euo pipefail

source_dir="$1"
build_dir="$2"
run="$source_dir/scripts/run.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the main-job script needs root for its network namespaces"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-run-script.XXXXXX")"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Nothing of the run with this process ID is left: no namespace, no process.
expect_clean() {
  local pid="$1"
  if ip netns list | grep -q "quarn-run-$pid-"; then
    fail "namespaces of run $pid are left: $(ip netns list | grep "quarn-run-$pid-")"
  fi
  # The pattern does not match its own text, so grep never finds itself.
  if grep -lasq "qr[c]$pid" /proc/[0-9]*/cmdline; then
    fail "processes of run $pid are left"
  fi
}

small=(-- --width 160 --height 120 --discovery 300)

# A whole run.
"$run" --no-build --build-dir "$build_dir" --count 3 --output image.png "${small[@]}" > run.log 2>&1 &
pid=$!
wait "$pid" || { cat run.log; fail "the run ended with status $?"; }
grep -q "^The PNG file is $work/image.png$" run.log || { cat run.log; fail "the run did not name its PNG file"; }
[ "$(head -c 8 image.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "image.png is no PNG file"
expect_clean "$pid"

# A run stopped while it acquires.
"$run" --no-build --build-dir "$build_dir" --count 1000000 --output stopped.png "${small[@]}" > stopped.log 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q "^frame " stopped.log && break
  sleep 0.1
done
grep -q "^frame " stopped.log || { cat stopped.log; fail "the long run did not start acquiring"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || { cat stopped.log; fail "the stopped run ended with status $status, not 143"; }
expect_clean "$pid"

# A named camera that is not there: the example looks for it on the interfaces
# of the script's own namespace, which is new and empty.
status=0
unshare --net "$run" --no-build --build-dir "$build_dir" --camera NOSUCHCAM --output absent.png -- --discovery 100 \
  > named.log 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat named.log; fail "the run with an absent camera ended with status $status, not 1"; }
grep -q "no camera NOSUCHCAM found" named.log || { cat named.log; fail "the run did not say the camera is absent"; }
if grep -q "Camera simulator" named.log || [ -e absent.png ]; then
  cat named.log
  fail "the run with a named camera started the simulator or wrote a PNG"
fi

# Without root and without a camera: a copy of the script, which the
# unprivileged user can read wherever the checkout is, stops before it builds.
cp "$run" run.sh
chmod 755 run.sh
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups ./run.sh > refused.log 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the run without root succeeded"
grep -q "need root" refused.log || { cat refused.log; fail "the run without root did not say why it stopped"; }
echo "the main-job script acquires, cleans up after SIGTERM, runs a named camera without the simulator and refuses to run without root"
