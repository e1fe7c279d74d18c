# Shared by scripts/test and scripts/run: configure and build into one folder.
# shellcheck shell=bash

kolvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# kolvane_build <build dir> [cmake options...] [-- targets...]
# Without targets everything is built. Progress goes to standard error, so that
# standard output stays the program's own.
kolvane_build() {
    local dir=$1
    shift
    local options=() targets=()
    while (($#)); do
        if [[ $1 == -- ]]; then
            shift
            targets=("$@")
            break
        fi
        options+=("$1")
        shift
    done
    local jobs
    jobs=${KOLVANE_JOBS:-$(nproc)}
    local generator=()
    if [[ ! -f "$dir/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
        generator=(-G Ninja)
    fi
    # A compiler cache, when the machine has one, makes rebuilds of other checkouts cheap.
    local launcher=()
    if [[ ! -f "$dir/CMakeCache.txt" ]] && command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    local target_args=()
    if ((${#targets[@]})); then
        target_args=(--target "${targets[@]}")
    fi
    cmake -S "$kolvane_root" -B "$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE="${KOLVANE_BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" >/dev/null
    cmake --build "$dir" --parallel "$jobs" "${target_args[@]}" >&2
}
