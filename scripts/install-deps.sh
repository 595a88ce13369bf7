#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds with, the fuzz build
# included, and the programs the client runs (ffmpeg). Options, any together:
#   --tests    also the peers and checks the tests run (a throwaway LDAP
#              server, a loopback FTPS server with Debian's curl for the FTP
#              transfers, the sqlite3 command, clang-format, and a virtual
#              X server with xdotool for the end-to-end road of the real client);
#   --screens  also what scripts/screens.sh runs the client under (a virtual
#              X server, a tray host, xdotool, ImageMagick) and the SVG
#              renderer scripts/render-images.sh runs.
# Idempotent, quiet and non-interactive; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  libclang-rt-14-dev # clang's sanitizer and libFuzzer run-times, for the fuzz preset
  qtbase5-dev qtkeychain-qt5-dev libssl-dev openssl ca-certificates libsqlite3-dev sqlite3 nlohmann-json3-dev libasio-dev
  libutfcpp-dev zlib1g-dev libbz2-dev libcurl4-openssl-dev libarchive-dev libpcre2-dev libldap-dev
  libgtest-dev libgmock-dev libbenchmark-dev rsync
  kimageformat-plugins # the Qt 5 image plug-ins: EXR previews (through OpenEXR)
  ffmpeg # the job media window's probe, thumbnails and player, and the test that runs them
)
for option in "$@"; do
  case "$option" in
    --tests) packages+=(slapd curl python3-pyftpdlib python3-openssl clang-format libxml2-utils xvfb xdotool) ;;
    --screens) packages+=(xvfb trayer xdotool imagemagick librsvg2-bin) ;;
    *)
      echo "install-deps.sh: unknown option $option (known: --tests, --screens)" >&2
      exit 2
      ;;
  esac
done
# The client copies plug-ins into folders the user cannot write through
# pkexec; the tests use a stand-in.
case " $* " in *" --tests "*) ;; *) packages+=(pkexec) ;; esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: installing ${missing[*]} needs root or sudo: run it as root, or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
