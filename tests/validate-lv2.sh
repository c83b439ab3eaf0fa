#!/usr/bin/env bash
# Checks the LV2 bundle's description against the LV2 schemas, for ctest:
#
#     tests/validate-lv2.sh SORD_VALIDATE LV2_DIR BUNDLE
#
# The vocabularies and their schemas are the bundles in LV2_DIR that hold no
# plug-in (no shared library); other plug-ins installed there are left out, so
# that only this bundle's faults count. Passes when sord_validate finds no error and no warning.
set -euo pipefail

sord_validate=$1 lv2_dir=$2 bundle=$3

vocabularies=()
for vocabulary in "$lv2_dir"/*.lv2; do
    compgen -G "$vocabulary/*.so" >/dev/null && continue
    vocabularies+=("$vocabulary"/*.ttl)
done
[ ${#vocabularies[@]} -gt 0 ] || { echo "no LV2 vocabularies in $lv2_dir" >&2; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "no manifest.ttl in $bundle" >&2; exit 1; }

report=$("$sord_validate" -l "${vocabularies[@]}" "$bundle"/*.ttl 2>&1) || true
echo "$report"
! grep -q -E '^(error|warning):' <<<"$report"
