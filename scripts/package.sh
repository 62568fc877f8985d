#!/usr/bin/env bash
# Builds the Debian packages vornnotify and vornnotify-testserver into build-pkg/: a release build for the
# prefix /usr with Debian's hardening flags, without tests or benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DVORN_TESTS=OFF -DVORN_BENCH=OFF
cmake --build build-pkg -j "$(nproc)"
rm -f build-pkg/*.deb
(cd build-pkg && cpack -G DEB)
ls build-pkg/*.deb
