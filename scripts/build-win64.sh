#!/usr/bin/env bash
# Builds the console for 64-bit Windows from this checkout, with Debian's
# mingw-w64 cross compiler, and packs it: build-win64/vnconsole-VERSION-win64.zip
# holds one statically linked vnconsole.exe and a note on its certificate files.
#
# Steps, each skipped when its result is already there:
#   1. the Debian packages it needs (as root);
#   2. OpenSSL for Windows, built static from Debian's own source package into
#      a cache outside the checkout, one folder per version
#      ($VN_WIN64_CACHE, default /var/cache/vnconsole-win64/openssl-VERSION);
#   3. GoogleTest for Windows from the sources Debian's googletest ships;
#   4. the console and its unit tests (cmake/mingw-w64.cmake) into build-win64/,
#      then the zip. VN_WIN64_TESTS=OFF leaves the tests out.
# vnlite is not built for Windows. The tests run under wine:
#   (cd build-win64 && ctest)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out_dir=$top/build-win64
cache=${VN_WIN64_CACHE:-/var/cache/vnconsole-win64}
jobs=${VN_JOBS:-2}
host=x86_64-w64-mingw32

step() { printf '==> %s\n' "$*"; }
die() { printf 'build-win64: %s\n' "$*" >&2; exit 1; }

needed=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 zip
        cmake make perl dpkg-dev googletest tmux)
missing=()
for p in "${needed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
updated=no
apt_update() {
  if [ $updated = no ]; then
    apt-get update -qq
    updated=yes
  fi
}
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || die "missing packages: ${missing[*]}; run this script as root to install them"
  step "Installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's source lists are off by default: one file of our own adds the
# deb-src entries of the suites the binary entries already name.
src_list=/etc/apt/sources.list.d/vnconsole-deb-src.sources
if ! apt-get source --print-uris openssl >/dev/null 2>&1; then
  [ "$(id -u)" -eq 0 ] || die "no deb-src entry for openssl; run this script as root to add one"
  step "Adding the Debian source entries ($src_list)"
  entries=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    entries=$(sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -f /etc/apt/sources.list ]; then
    # One-line entries: "deb [options] URI SUITE COMPONENTS..."
    entries+=$(awk '$1 == "deb" && $0 ~ /debian/ {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
        printf "\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n", $i, $(i+1), comps
      }' /etc/apt/sources.list)
  fi
  [ -n "$entries" ] || die "no Debian entry found in apt's sources"
  printf '%s\n' "$entries" > "$src_list"
  updated=no
  apt_update
fi

# The version apt would fetch names the cache folder.
dsc=$(apt-get source --print-uris openssl | awk '/\.dsc/ { gsub("\x27", "", $2); print $2; exit }')
ssl_version=${dsc#openssl_}
ssl_version=${ssl_version%.dsc}
[ -n "$ssl_version" ] || die "cannot tell the version of Debian's openssl source"
ssl_dir=$cache/openssl-$ssl_version
if [ ! -f "$ssl_dir/lib/libssl.a" ]; then
  step "Building OpenSSL $ssl_version for Windows into $ssl_dir (a minute or more)"
  work=$cache/work-openssl
  rm -rf "$work" "$ssl_dir.tmp"
  mkdir -p "$work"
  # apt fetches as its own user where it may write.
  if id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  started=$(date +%s)
  # The compiler's chatter goes to a log, shown when the build fails.
  if ! (
    cd "$work"
    apt-get source --download-only openssl
    dpkg-source --no-check -x "openssl_$ssl_version.dsc" src
    cd src
    ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$host- \
      --prefix="$ssl_dir.tmp" --libdir=lib
    make -j"$jobs" build_libs install_dev
  ) > "$cache/openssl-build.log" 2>&1; then
    tail -n 30 "$cache/openssl-build.log" >&2
    die "the OpenSSL build failed (the whole log: $cache/openssl-build.log)"
  fi
  step "OpenSSL built in $(( $(date +%s) - started )) s"
  mv "$ssl_dir.tmp" "$ssl_dir"
  rm -rf "$work"
fi

gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gtest_dir=$cache/googletest-$gtest_version
if [ ! -f "$gtest_dir/lib/libgtest.a" ]; then
  step "Building GoogleTest $gtest_version for Windows into $gtest_dir"
  rm -rf "$gtest_dir.build" "$gtest_dir.tmp"
  cmake -S /usr/src/googletest -B "$gtest_dir.build" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_dir.tmp" -DCMAKE_INSTALL_LIBDIR=lib \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$gtest_dir.build" -j "$jobs" >/dev/null
  cmake --install "$gtest_dir.build" >/dev/null
  mv "$gtest_dir.tmp" "$gtest_dir"
  rm -rf "$gtest_dir.build"
fi

step "Building vnconsole.exe into $out_dir"
# FindOpenSSL's names for the two libraries when the compiler is mingw's.
cmake -S "$top" -B "$out_dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVN_TESTS="${VN_WIN64_TESTS:-ON}" \
  -DOPENSSL_INCLUDE_DIR="$ssl_dir/include" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DLIB_EAY="$ssl_dir/lib/libcrypto.a" -DSSL_EAY="$ssl_dir/lib/libssl.a" \
  -DGTest_DIR="$gtest_dir/lib/cmake/GTest" >/dev/null
cmake --build "$out_dir" -j "$jobs"

# Only Windows' own DLLs may be named: nothing of mingw's runtime nor OpenSSL's.
exe=$out_dir/vnconsole.exe
allowed='^(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|msvcrt|shell32|ole32|api-ms-win-.*)\.dll$'
dlls=$($host-objdump -p "$exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
for dll in $dlls; do
  [[ $dll =~ $allowed ]] || die "vnconsole.exe needs $dll, which Windows does not have"
done
step "vnconsole.exe needs only: $(echo $dlls)"

version=$(sed -n 's/^project(vnconsole VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_name=vnconsole-$version-win64
stage=$out_dir/$zip_name
rm -rf "$stage" "$out_dir/$zip_name.zip"
mkdir -p "$stage"
cp "$exe" "$stage/"
$host-strip "$stage/vnconsole.exe"
# The note is text for Notepad: CRLF line ends.
sed 's/$/\r/' "$top/doc/windows-certificates.txt" > "$stage/CERTIFICATES.txt"
(cd "$out_dir" && zip -q -r -X "$zip_name.zip" "$zip_name")
rm -rf "$stage"
step "Made $out_dir/$zip_name.zip"
