# Shared by scripts/test and scripts/run: configure and build into one folder.
# shellcheck shell=bash

kolvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# kolvane_build <build dir> [cmake options...]
kolvane_build() {
    local dir=$1
    shift
    local jobs
    jobs=${KOLVANE_JOBS:-$(nproc)}
    local generator=()
    if [[ ! -f "$dir/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
        generator=(-G Ninja)
    fi
    cmake -S "$kolvane_root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="${KOLVANE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs"
}
