#!/usr/bin/env bash
# Installs what the Windows build needs on top of the Linux one (scripts/install-deps.sh), only
# when something is missing: the mingw-w64 cross compiler, wine to run the programs and tests, and
# GoogleTest's sources, built with the cross compiler; dpkg-dev unpacks Qt's sources for Qt for
# Windows (scripts/build-qt-windows.sh).
set -euo pipefail
PELLOW_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev ${PELLOW_EXTRA_PACKAGES:-}" \
    exec "$(dirname "$0")/install-deps.sh"
