#!/usr/bin/env bash
# Fails when a source file differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
PELLOW_EXTRA_PACKAGES="clang-format ${PELLOW_EXTRA_PACKAGES:-}" ./scripts/install-deps.sh
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
echo "sources formatted as .clang-format says"
