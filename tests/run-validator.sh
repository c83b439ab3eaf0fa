#!/usr/bin/env bash
# Runs one of the plug-in validators on the built bundle, for ctest:
#
#     tests/run-validator.sh vst3-validator|pluginval TOOLS_DIR BUNDLE
#
# vst3-validator runs its extensive suite and passes when it exits with 0 and its
# last line counts no failed test. pluginval runs at its highest strictness, its
# editor tests on a private X display, and passes when it exits with 0. A
# validator missing from TOOLS_DIR is a skip (exit code 77), and says why.
set -euo pipefail

skipped=77
validator=$1 tools_dir=$2 bundle=$3
program="$tools_dir/$validator"

if [ -z "$tools_dir" ]; then
    echo "SKIPPED: VESK_VALIDATORS_DIR is not set, so $validator did not run"
    exit $skipped
fi
if [ ! -x "$program" ]; then
    echo "SKIPPED: no $validator in $tools_dir (VESK_VALIDATORS_DIR), so it did not run"
    exit $skipped
fi

# The validator's last line but the closing rule of dashes is its result.
run_vst3_validator() {
    local log result
    log=$(mktemp)
    trap 'rm -f "$log"' RETURN
    "$program" -e "$bundle" 2>&1 | tee "$log"
    result=$(grep -v '^-*$' "$log" | tail -n 1)
    if ! [[ $result =~ ^Result:\ [0-9]+\ tests\ passed,\ 0\ tests\ failed$ ]]; then
        echo "vst3-validator: failed ($result)" >&2
        return 1
    fi
}

# Xvfb on the first free display from :1 up; display :0 is left alone, as the
# window tests leave it (tests/TestDisplay.cpp). Xvfb writes its number once it
# accepts connections, and exits without a word when the number is taken.
start_private_display() {
    local number written fd
    for ((number = 1; number < 100; number++)); do
        exec {fd}< <(exec Xvfb ":$number" -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null)
        server=$!
        written=
        read -r -u "$fd" written || true
        exec {fd}<&-
        if [ -n "$written" ]; then
            export DISPLAY=":$number"
            return
        fi
    done
    echo "pluginval: no free display for Xvfb" >&2
    return 1
}

run_pluginval() {
    start_private_display
    trap 'kill "$server"' EXIT
    "$program" --strictness-level 10 --validate "$bundle"
}

case "$validator" in
    vst3-validator) run_vst3_validator ;;
    pluginval) run_pluginval ;;
    *)
        echo "usage: $0 vst3-validator|pluginval TOOLS_DIR BUNDLE" >&2
        exit 2
        ;;
esac
