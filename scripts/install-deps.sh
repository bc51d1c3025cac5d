#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and `make run` need, only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-ipafont-gothic
  rsync
  # Static checks of the sources (scripts/check-format.sh, scripts/clang-tidy.sh)
  clang-format clang-tidy
  # Unicode case folding of file names
  libicu-dev
  # Extended attributes and ACLs set and compared by the copy tests
  attr acl
  # Test filesystems: FUSE passthroughs and a FAT image mounted through FUSE (no vfat in the kernel)
  fuse3 libfuse3-dev fusefat dosfstools
  # Two FUSE views of one folder, each with device numbers of its own
  bindfs
  # Launcher checks, Qt's Japanese texts, and window tests and benchmarks on a real X server, with a
  # window manager that frames the windows
  desktop-file-utils libglib2.0-bin qt6-translations-l10n xvfb xauth xdotool imagemagick
  openbox x11-utils
)
if [ "${PELLOW_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$PELLOW_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
