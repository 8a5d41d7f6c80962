#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need, when missing.
# Debian's own packages only; nothing is downloaded from anywhere else.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev openssl
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libedit-dev
  python3 python3-pexpect
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
else
  SUDO=
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
