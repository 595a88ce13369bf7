#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds with; with --tests, also
# the peers and checks the tests run (a throwaway LDAP server, a loopback FTPS
# server with Debian's curl for the FTP transfers, the sqlite3 command,
# clang-format), and without it the programs the client runs (ffmpeg).
# Idempotent, quiet and non-interactive; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  qtbase5-dev qtkeychain-qt5-dev libssl-dev openssl ca-certificates libsqlite3-dev sqlite3 nlohmann-json3-dev libasio-dev
  libutfcpp-dev zlib1g-dev libbz2-dev libcurl4-openssl-dev libarchive-dev libpcre2-dev libldap-dev
  libgtest-dev libgmock-dev libbenchmark-dev rsync
  kimageformat-plugins # the Qt 5 image plug-ins: EXR previews (through OpenEXR)
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(slapd curl python3-pyftpdlib python3-openssl clang-format libxml2-utils)
else
  packages+=(ffmpeg) # the job media window's probe, thumbnails and player; the tests use stand-ins
  packages+=(pkexec) # elevated copies of plug-ins into folders the user cannot write; the tests use a stand-in
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
