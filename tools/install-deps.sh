#!/bin/sh
# Installs the Debian packages the build needs, only those still missing.
set -eu
packages="g++ cmake ninja-build pkg-config ccache libtbb-dev libre2-dev picojson-dev libgtest-dev libgmock-dev libbenchmark-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
