#!/usr/bin/env bash
# Tests the packages that scripts/build-debs.sh made (in build-debs/, or the
# folder given as the first argument), as root: their contents, installing
# them, the installed programs and manual pages, a login with the installed
# console to the installed vnlite started by hand on a free port with a fresh
# data folder, and purging them. Fails at the first fault.
set -euo pipefail
cd "$(dirname "$0")/.."
deb_dir=$(realpath "${1:-build-debs}")
export DEBIAN_FRONTEND=noninteractive

step() { printf '==> %s\n' "$*"; }
fail() { echo "test-debs: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (it installs and purges packages)"
shopt -s nullglob
debs=("$deb_dir"/vnconsole_*.deb "$deb_dir"/vnlite_*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected one vnconsole and one vnlite package in $deb_dir"
if dpkg-query -W -f='${Status}' vnconsole vnlite 2>/dev/null | grep -q 'install ok'; then
  fail "vnconsole or vnlite is installed already; this test purges them, so it will not run here"
fi

step "Package contents"
# Every file of each package, and nothing else (folders aside).
check_contents() {
  local deb=$1
  shift
  local got want
  got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  want=$(printf '%s\n' "$@" | sort)
  if [ "$got" != "$want" ]; then
    printf 'want:\n%s\ngot:\n%s\n' "$want" "$got" >&2
    fail "$(basename "$deb") does not hold exactly the expected files"
  fi
}
check_contents "${debs[0]}" ./usr/bin/vnconsole ./usr/share/man/man1/vnconsole.1.gz \
  ./usr/share/doc/vnconsole/changelog.gz ./usr/share/doc/vnconsole/copyright
check_contents "${debs[1]}" ./usr/sbin/vnlite ./usr/share/man/man8/vnlite.8.gz \
  ./lib/systemd/system/vnlite.service ./etc/default/vnlite \
  ./usr/share/doc/vnlite/changelog.gz ./usr/share/doc/vnlite/copyright

server_pid=
work=$(mktemp -d /tmp/vn-test-debs.XXXXXX)
chmod 755 "$work"
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  # A failed run leaves no package behind either.
  apt-get purge -y -qq vnconsole vnlite >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A data folder from an earlier installation is the administrator's: purge keeps it.
had_data=no
[ ! -e /var/lib/vnlite ] || had_data=yes

step "Installing ${debs[*]##*/}"
(cd "$deb_dir" && apt-get install -y -qq ./vnconsole_*.deb ./vnlite_*.deb >/dev/null)

step "Installed programs, manual pages and service"
vnconsole --version
/usr/sbin/vnlite --version | head -n 1
for page in vnconsole.1 vnlite.8; do
  warnings=$(MANWIDTH=80 man --warnings -l "/usr/share/man/man${page##*.}/$page.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify /lib/systemd/system/vnlite.service
fi
getent passwd vnlite >/dev/null || fail "no system user vnlite"
[ "$(stat -c '%U %a' /var/lib/vnlite)" = "vnlite 700" ] || fail "/var/lib/vnlite is not vnlite's, mode 0700"

# setpriv runs the program itself as vnlite, with no process in between.
as_vnlite() { setpriv --reuid=vnlite --regid=vnlite --init-groups "$@"; }

step "The installed vnlite, started by hand on a free port with a fresh data folder"
data="$work/data"  # vnlite makes it, mode 0700, as the user vnlite
chown vnlite:vnlite "$work"
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
VNLITE_PASSWORD=$password as_vnlite /usr/sbin/vnlite --data "$data" --add-user ci --admin
if VNLITE_PASSWORD=other as_vnlite /usr/sbin/vnlite --data "$data" --add-user ci 2>/dev/null; then
  fail "--add-user replaced an existing user's password without --reset-password"
fi
mkfifo "$work/listening"
exec 3<>"$work/listening"
# Not through the function: a function in the background runs in a subshell
# of its own, and $! would be that subshell's process.
setpriv --reuid=vnlite --regid=vnlite --init-groups \
  /usr/sbin/vnlite --data "$data" --listen 127.0.0.1:0 >&3 2>"$work/vnlite.log" &
server_pid=$!
read -r -t 30 line <&3 || fail "vnlite did not start: $(cat "$work/vnlite.log")"
port=${line##*:}
case "$port" in
  ''|*[!0-9]*) fail "vnlite did not start: $line" ;;
esac

step "Logging in with the installed console on port $port"
out=$(printf 'select 40 + 2 as answer;\nexit\n' |
      VNCONSOLE_PASSWORD=$password VNCONSOLE_ON_ERROR=stop vnconsole NSSL 127.0.0.1 "$port" SYSTEM ci "" 2>&1) ||
  fail "vnconsole failed: $out"
case "$out" in
  *"Connect ok."*"42"*"Total 1 records."*) ;;
  *) fail "unexpected console output: $out" ;;
esac
kill "$server_pid"
status=0
wait "$server_pid" || status=$?
[ "$status" -eq 0 ] || fail "vnlite did not stop cleanly (status $status): $(cat "$work/vnlite.log")"
server_pid=

step "Purging"
apt-get purge -y -qq vnconsole vnlite >/dev/null
left=(/usr/bin/vnconsole /usr/sbin/vnlite /lib/systemd/system/vnlite.service /etc/default/vnlite)
[ "$had_data" = yes ] || left+=(/var/lib/vnlite)  # empty: the purge takes it
for f in "${left[@]}"; do
  [ ! -e "$f" ] || fail "$f is left after the purge"
done
# Debian keeps system users after a purge (files they own may remain).
getent passwd vnlite >/dev/null || fail "the purge removed the system user vnlite"
step "Packages tested: installed, used and purged; the system user vnlite stays"
