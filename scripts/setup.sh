#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies this machine lacks.
# Runs as root or through sudo; does nothing when everything is already there.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    libgtest-dev libbenchmark-dev
    libmotif-dev libxt-dev libx11-dev libxtst-dev
    xvfb x11-utils x11-apps xauth xfonts-base
    ghostscript
    clang libclang-rt-14-dev
    netpbm
    strace
    fusefat dosfstools
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
