#!/usr/bin/env bash
# Builds the Debian package build/plugin/vesk-vesk-vesk_1.0.0_amd64.deb from a
# Release build of the plug-in and vesk-render, and checks it with lintian.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh --package
cmake --preset plugin >/dev/null
cmake --build --preset plugin
(cd build/plugin && cpack)

package=build/plugin/vesk-vesk-vesk_1.0.0_amd64.deb
# Lintian speaks up when run as root, as packaging machines often do; that is no finding.
lintian --fail-on error,warning "$package" 2> >(grep -v 'running with root privileges' >&2)
echo "Built $package"
