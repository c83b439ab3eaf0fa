#!/usr/bin/env bash
# Measures what docs/performance.md reports and rewrites its measured section,
# between the two "measured" marker comments, stamped with the date, the commit,
# the machine and the exact commands: the kernel's benchmark (vesk_bench), whole
# renders beside SoX (bench/compare.sh: on every core, held to two, and peak
# memory over 30 s and 480 s inputs beside the 120 s one) and the largest
# differences that the kernel's accuracy tests find.
#
#     scripts/performance-tables.sh [--repetitions N] [--runs N]
#
# vesk_bench repeats every case N times (default 10) and reports the fastest;
# compare.sh runs every command N times in turn (default 9) and reports medians,
# its ratios taken run by run. Run it on an otherwise idle machine: the figures
# resist a busy spell, not a busy hour. The raw outputs stay in
# build/release/performance/.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

repetitions=10
runs=9
usage() {
    echo "usage: $0 [--repetitions N] [--runs N]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
    case "$1" in
        --repetitions) repetitions=$2 ;;
        --runs) runs=$2 ;;
        *) usage ;;
    esac
    shift 2
done

# Figures take a decimal point whatever the user's locale.
export LC_ALL=C

doc=docs/performance.md
begin_marker='<!-- measured: begin'
end_marker='<!-- measured: end'
if ! grep -q "^$begin_marker" "$doc" || ! grep -q "^$end_marker" "$doc"; then
    echo "performance-tables: $doc has no measured section between its markers" >&2
    exit 1
fi

# The tests whose largest difference the accuracy table reports.
accuracy_tests='Paths/SoftClip.StaysWithin*:Rates/AgreesWithReference.*:RatesAndPaths/AgreesWithLiteralTranscription.*'
out=build/release/performance
bench_command="build/release/bench/vesk_bench --benchmark_repetitions=$repetitions"
compare_command="bench/compare.sh $runs"
compare_two_command="bench/compare.sh --cores 0,1 $runs"
# Peak memory over other lengths: a few runs are enough for a figure that moves little.
memory_runs=3
compare_short_command="bench/compare.sh --seconds 30 $memory_runs"
compare_long_command="bench/compare.sh --seconds 480 $memory_runs"
accuracy_command="build/release/tests/vesk_processor_tests --gtest_filter='$accuracy_tests' --gtest_output=xml:$out/accuracy.xml"

cmake --preset release >/dev/null
cmake --build --preset release --target vesk_bench vesk-render vesk_processor_tests
mkdir -p "$out"

machine() {
    local cpu os virtual=""
    cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    os=$(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)
    grep -qw hypervisor /proc/cpuinfo && virtual=", a virtual machine"
    echo "$cpu, $(nproc) cores$virtual; $os, Linux $(uname -r)"
}

compiler() {
    local cxx
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/release/CMakeCache.txt)
    "$cxx" --version | head -n 1
}

stamp() {
    echo "Measured on $(date -u +%Y-%m-%d) by \`scripts/performance-tables.sh --repetitions $repetitions --runs $runs\`:"
    echo
    echo "- machine: $(machine); load average $(cut -d ' ' -f 1 /proc/loadavg) when it began"
    echo "- build: commit \`$(git describe --always --dirty)\`, preset \`release\`, $(compiler)"
    echo "- beside it: Debian's sox $(dpkg-query -W -f='${Version}' sox) and tap-plugins $(dpkg-query -W -f='${Version}' tap-plugins)"
    echo "- commands:"
    echo
    echo '  ```sh'
    echo "  $bench_command"
    echo "  $compare_command"
    echo "  $compare_two_command"
    echo "  $compare_short_command"
    echo "  $compare_long_command"
    echo "  $accuracy_command"
    echo '  ```'
}

# vesk_bench's closing tables (after their "path case/block ..." headers) as Markdown.
kernel_table() {
    awk '
        /^This machine.s kernel path:/ { picked = $NF }
        /^path +case\/block +silent/ { inTable = 0; inSilence = 1; next }
        /^path +case\/block/ { inTable = 1; next }
        inTable && NF == 9 {
            path = $1 == "avx2" ? "AVX2" : $1
            rows = rows sprintf("| %s | %s | %s | %s | %s | %sx | %s | %s | %s |\n", path, $2, $3, $4, $5, $6, $7, $8, $9)
        }
        inSilence && NF == 5 {
            path = $1 == "avx2" ? "AVX2" : $1
            silentRows = silentRows sprintf("| %s | %s | %s | %s | %s |\n", path, $2, $3, $4, $5)
        }
        END {
            if (picked == "" || rows == "" || silentRows == "") { print "performance-tables: no summary in vesk_bench output" > "/dev/stderr"; exit 1 }
            printf "The plug-in takes the %s copy of the kernel on this machine.\n\n", picked
            print "| path | case / block | kernel ns | literal ns | floor ns | real time | one core at 48 kHz | vs literal | vs floor |"
            print "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
            printf "%s", rows
            print ""
            print "Silence once the echoes have died away, beside noise, both with the initial settings:"
            print ""
            print "| path | case / block | silent ns | noise ns | vs noise |"
            print "| --- | --- | ---: | ---: | ---: |"
            printf "%s", silentRows
        }' "$out/vesk_bench.txt"
}

# compare.sh's own Markdown table, without the lines about the machine above it.
compare_table() {
    sed -n '/^|/p' "$out/$1.txt"
}

# Each command's peak memory (the table's last column) at 30, 120 and 480 s.
memory_table() {
    awk -F ' [|] ' '
        FNR == 1 { file++ }
        /^[|] / && !/^[|] (command|---)/ {
            label = substr($1, 3)
            if (file == 1) order[++count] = label
            peak[label, file] = $NF; sub(/ [|]$/, "", peak[label, file])
        }
        END {
            print "| command | 30 s | 120 s | 480 s |"
            print "| --- | ---: | ---: | ---: |"
            for (i = 1; i <= count; i++)
                printf "| %s | %s | %s | %s |\n", order[i], peak[order[i], 1], peak[order[i], 2], peak[order[i], 3]
        }' "$out/compare-30s.txt" "$out/compare.txt" "$out/compare-480s.txt"
}

# The largest worstDifference that each test records over its parameters.
accuracy_table() {
    awk '
        /<testcase / {
            match($0, / name="[^"]*"/); name = substr($0, RSTART + 7, RLENGTH - 8)
            sub(/\/.*/, "", name)
            match($0, / classname="[^"]*"/); test = substr($0, RSTART + 12, RLENGTH - 13) "." name
        }
        /<property name="worstDifference"/ {
            match($0, / value="[^"]*"/); value = substr($0, RSTART + 8, RLENGTH - 9) + 0
            if (!(test in worst)) order[++count] = test
            if (!(test in worst) || value > worst[test]) worst[test] = value
        }
        END {
            if (count == 0) { print "performance-tables: no worstDifference in the tests'"'"' report" > "/dev/stderr"; exit 1 }
            print "| Test | Largest difference |"
            print "| --- | ---: |"
            for (i = 1; i <= count; i++) {
                figure = worst[order[i]] == 0 ? "0" : sprintf("%.1e", worst[order[i]])
                sub(/e-0/, "e-", figure)
                printf "| `%s` | %s |\n", order[i], figure
            }
        }' "$out/accuracy.xml"
}

stamp >"$out/stamp.md"
echo "performance-tables: $bench_command"
eval "$bench_command" | tee "$out/vesk_bench.txt"
echo "performance-tables: $compare_command"
eval "$compare_command" | tee "$out/compare.txt"
echo "performance-tables: $compare_two_command"
eval "$compare_two_command" | tee "$out/compare-two-cores.txt"
echo "performance-tables: $compare_short_command"
eval "$compare_short_command" | tee "$out/compare-30s.txt"
echo "performance-tables: $compare_long_command"
eval "$compare_long_command" | tee "$out/compare-480s.txt"
echo "performance-tables: $accuracy_command"
eval "$accuracy_command" >"$out/accuracy.txt"

{
    cat "$out/stamp.md"
    echo
    echo "### The kernel"
    echo
    kernel_table
    echo
    echo "### Whole renders"
    echo
    echo "Over 120 s of stereo noise, on every core of the machine above:"
    echo
    compare_table compare
    echo
    echo "The same, held to two of its cores (\`--cores 0,1\`, by \`taskset\`), where vesk-render's"
    echo "default is one voice thread:"
    echo
    compare_table compare-two-cores
    echo
    echo "Peak memory (resident) over 30, 120 and 480 s of the same noise, on every core"
    echo "(medians of $memory_runs runs at 30 and 480 s, of $runs at 120 s):"
    echo
    memory_table
    echo
    echo "### Accuracy"
    echo
    accuracy_table
} >"$out/section.md"

awk -v section="$out/section.md" -v begin="$begin_marker" -v end="$end_marker" '
    index($0, begin) == 1 { print; while ((getline line < section) > 0) print line; skipping = 1; next }
    index($0, end) == 1 { skipping = 0 }
    !skipping { print }' "$doc" >"$out/performance.md"
mv "$out/performance.md" "$doc"
echo "performance-tables: rewrote the measured section of $doc"
