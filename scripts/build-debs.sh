#!/usr/bin/env bash
# Builds the Debian packages vnconsole and vnlite from this checkout, checks
# them with lintian, and leaves the .deb files in one folder: build-debs/, or
# the folder given as the first argument.
#
# Installs the build dependencies from Debian when they are missing (as root).
# The package build skips the test suite (scripts/test.sh runs it). The
# checkout itself is not touched: the build runs in a copy of its files (the
# tracked ones and new ones not ignored) under the output folder, whose fixed
# path lets ccache find its earlier work.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out_dir=$(realpath -m "${1:-build-debs}")
jobs=${VN_JOBS:-$(nproc)}

step() { printf '==> %s\n' "$*"; }

needed=(build-essential dpkg-dev debhelper fakeroot lintian
        cmake pkg-config libssl-dev libsqlite3-dev libedit-dev go-md2man)
missing=()
for p in "${needed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
  step "Installing the build dependencies: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The list above must cover debian/control's Build-Depends.
dpkg-checkbuilddeps

# One version for the programs and the packages.
cmake_version=$(sed -n 's/^project(vnconsole VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -S Version)
if [ "$cmake_version" != "$package_version" ]; then
  echo "CMakeLists.txt says version $cmake_version, debian/changelog $package_version: make them agree." >&2
  exit 1
fi

work="$out_dir/.source"
src="$work/vnconsole-$package_version"
step "Copying the source to $src"
rm -rf "$work"
mkdir -p "$src"
git -C "$top" ls-files -z --cached --others --exclude-standard |
  (cd "$top" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$src" -xf -

step "Building the packages ($jobs jobs)"
if command -v ccache >/dev/null 2>&1; then
  # debhelper gives the build a temporary HOME: keep the usual cache.
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
fi
# Only the two packages: no automatic -dbgsym packages beside them.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }noautodbgsym"
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$jobs")

rm -f "$out_dir"/*.deb
mv "$work"/*.deb "$out_dir"/
rm -rf "$work"

step "Checking the packages with lintian"
# Errors fail the build; warnings are shown (there are none today; the
# informational tags kept are listed in debian/README.source).
lintian --fail-on error --tag-display-limit 0 "$out_dir"/*.deb

step "Packages in $out_dir:"
ls -1 "$out_dir"/*.deb
