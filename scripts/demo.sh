#!/usr/bin/env bash
# The demo: builds everything, starts vnlite on 127.0.0.1 with a demo database and
# a freshly made user, opens vnconsole logged in to it, and stops vnlite when the
# console ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build_dir=${VN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target vnconsole vnlite >/dev/null

data_dir=$(mktemp -d /tmp/vnlite-demo.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$data_dir"
}
trap cleanup EXIT INT TERM

# A throw-away password for a throw-away server that only listens on loopback.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
VNLITE_PASSWORD=$password "$build_dir/vnlite" --data "$data_dir" --add-user demo >/dev/null
"$build_dir/vnlite" --data "$data_dir" --init-demo >/dev/null

# Port 0: vnlite picks a free port and says which.
fifo="$data_dir/listening"
mkfifo "$fifo"
exec 3<>"$fifo"  # kept open, so later server output never meets a closed pipe
"$build_dir/vnlite" --data "$data_dir" --listen 127.0.0.1:0 >&3 &
server_pid=$!
read -r line <&3
port=${line##*:}
case "$port" in
  ''|*[!0-9]*) echo "vnlite did not start: $line" >&2; exit 1 ;;
esac

echo "vnlite is serving the DEMO database on 127.0.0.1:$port (user demo)."
"$build_dir/vnconsole" NSSL 127.0.0.1 "$port" DEMO demo "$password"
