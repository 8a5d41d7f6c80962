#!/usr/bin/env bash
# The demo: builds everything, starts vnlite on 127.0.0.1 with a demo database and
# a freshly made user, opens vnconsole logged in to it, and stops vnlite when the
# console ends. Everything it makes lives in one temporary folder, deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '==> %s\n' "$*"; }

build_dir=${VN_BUILD_DIR:-build}
# VN_DEMO_NO_BUILD=1 takes the programs already built in $build_dir as they are
# (the tests do, so as not to reconfigure the build they run from).
if [ "${VN_DEMO_NO_BUILD:-}" != 1 ]; then
  step "Checking the Debian packages the build needs (installing what is missing)"
  ./scripts/install-deps.sh
  step "Configuring the build in $build_dir/"
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  step "Building vnconsole and vnlite"
  cmake --build "$build_dir" -j "$(nproc)" --target vnconsole vnlite
fi

data_dir=$(mktemp -d /tmp/vnlite-demo.XXXXXX)  # mode 0700: the user's alone
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    # Not our child (setsid below): wait until it is gone before removing its files.
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$data_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

step "Making the demo database and the user demo in $data_dir"
# A throw-away password for a throw-away server that only listens on loopback;
# it travels in the environment, never on a command line that ps shows.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
VNLITE_PASSWORD=$password "$build_dir/vnlite" --data "$data_dir" --add-user demo >/dev/null
"$build_dir/vnlite" --data "$data_dir" --init-demo >/dev/null

step "Starting vnlite"
# Port 0: vnlite picks a free port and says which. It runs in a session of its
# own, so a Ctrl+C typed at the console never reaches it.
fifo="$data_dir/listening"
mkfifo "$fifo"
exec 3<>"$fifo"  # kept open, so later server output never meets a closed pipe
setsid sh -c 'echo $$ > "$1/vnlite.pid"; shift; exec "$@"' sh "$data_dir" \
  "$build_dir/vnlite" --data "$data_dir" --listen 127.0.0.1:0 >&3 2>"$data_dir/vnlite.log" </dev/null &
if ! read -r -t 30 line <&3; then
  echo "vnlite did not start: $(cat "$data_dir/vnlite.log")" >&2
  exit 1
fi
server_pid=$(cat "$data_dir/vnlite.pid")
port=${line##*:}
case "$port" in
  ''|*[!0-9]*) echo "vnlite did not start: $line" >&2; exit 1 ;;
esac

# The second terminal finds the password in a password file of the console's
# own format, private to this user.
passfile="$data_dir/passfile"
(umask 077 && printf '127.0.0.1:%s:DEMO:demo:%s\n' "$port" "$password" > "$passfile")
console=$(realpath "$build_dir/vnconsole")

cat <<EOF

The demo database DEMO is served by vnlite on 127.0.0.1, port $port, user demo.
It is temporary: leaving this console (EXIT or Ctrl+D) stops vnlite and deletes
$data_dir with everything in it.

A second session on it, from another terminal (the password is kept in
$passfile, readable by you only):

    VNCONSOLE_PASSFILE=$passfile $console NSSL 127.0.0.1 $port DEMO demo ""

vnlite's log (refused logins) goes to $data_dir/vnlite.log.

EOF

# The console's Ctrl+C is the console's: this script only waits for it to end.
trap ':' INT
status=0
VNCONSOLE_PASSWORD=$password "$build_dir/vnconsole" NSSL 127.0.0.1 "$port" DEMO demo "" || status=$?
exit "$status"
