#!/usr/bin/env bash
# Installs what the build needs, then fetches JUCE 8.0.6.
#
#     scripts/setup.sh            the plug-in and vesk-render
#     scripts/setup.sh --tests    also the test suite's and the benchmark's tools
#     scripts/setup.sh --package  also the Debian package checker
#     scripts/setup.sh --fuzz     also clang with libFuzzer, for the sanitizer builds
#                                 and the fuzz targets
#     scripts/setup.sh --libcxx   also clang with LLVM's libc++ (the libcxx preset)
#     scripts/setup.sh --arm64    also Debian's arm64 cross toolchain, the arm64
#                                 libraries the framework links and qemu-user (the
#                                 arm64 preset); this adds arm64 to dpkg's architectures
#     scripts/setup.sh --juce PATH
#                                 JUCE from a JUCE 8.0.6 tree of your own instead: a
#                                 folder, or an archive of one (.tar.gz, .tar.xz,
#                                 .zip) such as the official release's
#
# Debian machines take every tool and library from Debian's own packages. JUCE
# comes from Debian's *source* package (the binary package of this release is
# too old): it is fetched through a private, temporary apt configuration that
# points at the mirror this machine already uses, so the machine's own apt
# state is left as it was. Elsewhere nothing is installed here and CMake
# fetches the official JUCE release itself. A tree given with --juce is copied
# or unpacked into .deps/juce (or VESK_JUCE_DIR) on any machine, as the source
# package is: the configure step patches the tree it builds, and the folder
# given is left as it was.
#
# Safe to run again: installed packages and an unpacked JUCE tree are reused.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
juce_dir="${VESK_JUCE_DIR:-$root_dir/.deps/juce}"
juce_upstream="8.0.6"

packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev xz-utils patch
    # The compiler cache that every build goes through (cmake/CompilerCache.cmake)
    ccache
    # What the framework links on Linux (Debian's tree uses the system codecs)
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libjpeg-dev libpng-dev zlib1g-dev libflac-dev libogg-dev libvorbis-dev
    # vesk-render reads and writes its audio files through libsndfile, and the
    # tests and the fuzz seeds make theirs with it
    libsndfile1-dev
    # The window's text: Liberation Sans stands in for Helvetica Neue, with
    # true regular and bold faces
    fonts-liberation2
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth fonts-dejavu-core clang-format
    # The window tests click and type through the X server's test extension
    libxtst-dev
    # The LV2 bundle is loaded through lilv, as Linux hosts load it, and its
    # description checked with sord_validate against the schemas of lv2-dev;
    # lilv's command-line host renders through it, and jalv runs it on JACK's
    # dummy driver
    liblilv-dev lv2-dev sordi lilv-utils jalv jackd2
    # The package test checks the Debian package too
    lintian
    # bench/compare.sh times vesk-render beside SoX running the TAP Stereo Echo, a
    # LADSPA echo that Debian packages, over the same file, with GNU time for
    # each run's peak memory
    sox tap-plugins time
    # The saved state is checked in a locale with a decimal comma (de_DE.UTF-8)
    locales
)
package_packages=(lintian)
fuzz_packages=(clang-14 libclang-rt-14-dev)
# GoogleTest comes as Debian's sources (googletest), built with the tests for these two.
libcxx_packages=(clang-14 libc++-14-dev libc++abi-14-dev libclang-rt-14-dev googletest)
arm64_packages=(
    crossbuild-essential-arm64 qemu-user googletest pkgconf:arm64 libstdc++6:arm64
    libasound2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64
    libxcomposite-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64
    libxrandr-dev:arm64 libxrender-dev:arm64 libjpeg-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64
    libflac-dev:arm64 libogg-dev:arm64 libvorbis-dev:arm64
    # vesk-render's audio files, and the tests' and fuzz seeds'
    libsndfile1-dev:arm64
    # The window and LV2 tests are configured with the rest, though the arm64 preset runs none
    libxtst-dev:arm64 liblilv-dev:arm64
)
test_locale=de_DE.UTF-8
want_test_locale=false
juce_source=""

usage() {
    echo "usage: $0 [--tests] [--package] [--fuzz] [--libcxx] [--arm64] [--juce PATH]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --tests)
            packages+=("${test_packages[@]}")
            want_test_locale=true
            ;;
        --package) packages+=("${package_packages[@]}") ;;
        --fuzz) packages+=("${fuzz_packages[@]}") ;;
        --libcxx) packages+=("${libcxx_packages[@]}") ;;
        --arm64) packages+=("${arm64_packages[@]}") ;;
        --juce)
            [ $# -ge 2 ] || usage
            [ -e "$2" ] || { echo "setup: --juce $2: no such folder or archive" >&2; exit 1; }
            juce_source=$(realpath -- "$2")
            shift
            ;;
        *) usage ;;
    esac
    shift
done

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# Packages of another architecture need dpkg to know it before apt can see them.
add_foreign_architectures() {
    local p arch
    for p in "${packages[@]}"; do
        [[ "$p" == *:* ]] || continue
        arch=${p#*:}
        dpkg --print-foreign-architectures | grep -qx "$arch" && continue
        echo "setup: adding the $arch architecture to dpkg"
        "${sudo[@]}" dpkg --add-architecture "$arch"
    done
}

install_debian_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The Debian mirror this machine already uses, read from its apt sources.
debian_mirror() {
    local uri
    uri=$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
            /etc/apt/sources.list | grep -v -- '-security' | head -n 1 || true)
    fi
    [ -n "$uri" ] || { echo "setup: no Debian mirror found in the apt sources" >&2; exit 1; }
    echo "$uri"
}

# Empty where the folder holds no JUCE tree.
juce_tree_version() {
    sed -n 's/^project(JUCE VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt" 2>/dev/null || true
}

fetch_juce_from_debian() {
    if [ "$(juce_tree_version "$juce_dir")" = "$juce_upstream" ]; then
        return
    fi
    local tmp
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/parts" "$tmp/src"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) trixie main" \
        >"$tmp/sources.list"
    local apt_opts=(
        -o "Dir::Etc::SourceList=$tmp/sources.list" -o "Dir::Etc::SourceParts=$tmp/parts"
        -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache"
        -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1"
    )
    echo "setup: fetching the JUCE $juce_upstream source package"
    apt-get "${apt_opts[@]}" update -qq
    local version
    version=$(apt-cache "${apt_opts[@]}" showsrc juce | sed -n 's/^Version: //p' |
        grep -E "^${juce_upstream//./\\.}\+ds-" | sort -V | tail -n 1 || true)
    if [ -z "$version" ]; then
        local offered
        offered=$(apt-cache "${apt_opts[@]}" showsrc juce | sed -n 's/^Version: //p' | tr '\n' ' ')
        echo "setup: Debian offers JUCE ${offered:-nothing}; this project needs upstream $juce_upstream" >&2
        exit 1
    fi
    (cd "$tmp/src" && apt-get "${apt_opts[@]}" source -qq "juce=$version" >/dev/null)
    local unpacked=("$tmp"/src/juce-*/)
    local got
    got=$(juce_tree_version "${unpacked[0]}")
    if [ "$got" != "$juce_upstream" ]; then
        echo "setup: the fetched JUCE tree is version '$got', not $juce_upstream" >&2
        exit 1
    fi
    rm -rf "$juce_dir"
    mkdir -p "$(dirname "$juce_dir")"
    mv "${unpacked[0]}" "$juce_dir"
    echo "setup: JUCE $version unpacked in $juce_dir"
}

# The JUCE tree that --juce names, or the one an archive of it holds, in place of
# Debian's. The tree in place is reused when it came from the same PATH.
install_juce_from() {
    local source=$1 record="$juce_dir/.vesk-juce-source"
    if [ "$(juce_tree_version "$juce_dir")" = "$juce_upstream" ] &&
        { [ "$source" -ef "$juce_dir" ] || [ "$(cat "$record" 2>/dev/null)" = "$source" ]; }; then
        return
    fi
    local tmp tree
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    if [ -d "$source" ]; then
        tree=$source
    else
        case "$source" in
            *.tar.gz | *.tgz | *.tar.xz | *.zip) ;;
            *)
                echo "setup: --juce $source is neither a folder nor a .tar.gz, .tar.xz or .zip archive" >&2
                exit 1
                ;;
        esac
        echo "setup: unpacking $source"
        (cd "$tmp" && cmake -E tar xf "$source") || { echo "setup: cannot unpack $source" >&2; exit 1; }
        # The tree itself, or the one folder at the top of the archive that holds it.
        tree=$tmp
        for candidate in "$tmp"/*/; do
            [ -n "$(juce_tree_version "$candidate")" ] && tree=${candidate%/}
        done
    fi
    local got
    got=$(juce_tree_version "$tree")
    if [ -z "$got" ]; then
        echo "setup: --juce $source holds no JUCE tree (no CMakeLists.txt of the project JUCE)" >&2
        exit 1
    fi
    if [ "$got" != "$juce_upstream" ]; then
        echo "setup: --juce $source holds JUCE $got; this project needs JUCE $juce_upstream exactly" >&2
        exit 1
    fi
    rm -rf "$juce_dir"
    mkdir -p "$(dirname "$juce_dir")"
    if [ "$tree" = "$source" ]; then cp -a "$tree" "$juce_dir"; else mv "$tree" "$juce_dir"; fi
    echo "$source" >"$record"
    echo "setup: JUCE $got from $source in $juce_dir"
}

# The tests' second locale, generated the Debian way once the locales package is in.
generate_test_locale() {
    [ -f /etc/locale.gen ] || return 0
    locale -a 2>/dev/null | grep -qix "${test_locale/UTF-8/utf8}" && return
    echo "setup: generating the $test_locale locale"
    "${sudo[@]}" sed -i "s/^# *\(${test_locale} UTF-8\)/\1/" /etc/locale.gen
    "${sudo[@]}" locale-gen >/dev/null
}

if command -v apt-get >/dev/null && [ -f /etc/debian_version ]; then
    add_foreign_architectures
    install_debian_packages
    if $want_test_locale; then generate_test_locale; fi
    if [ -n "$juce_source" ]; then install_juce_from "$juce_source"; else fetch_juce_from_debian; fi
else
    echo "setup: not a Debian machine; install CMake and a C++17 compiler (for the tests also GoogleTest and"
    echo "setup: Google Benchmark) yourself."
    if [ -n "$juce_source" ]; then
        install_juce_from "$juce_source"
    else
        echo "setup: CMake fetches JUCE $juce_upstream itself (or run this with --juce PATH to a JUCE $juce_upstream tree)."
    fi
fi
