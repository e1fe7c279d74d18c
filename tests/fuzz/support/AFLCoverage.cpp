// Edge coverage for afl-fuzz from GCC's -fsanitize-coverage=trace-pc.
//
// Debian's afl++ GCC plugin refuses the Debian GCC it ships beside (its version
// check compares the full configure line), so the fuzz build uses the hook that
// GCC itself inserts at every basic block and records edges the way afl does:
// the block's address hashed into the shared map, XOR the previous block.
// afl++'s runtime (shared map, fork server, persistent loop) and its libFuzzer
// driver do the rest.

#include <cstdint>

extern "C" {
extern std::uint8_t* __afl_area_ptr;
extern std::uint32_t __afl_map_size;
}

namespace {
thread_local std::uintptr_t previousBlock = 0;
}

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
    auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    std::uintptr_t block = ((address ^ (address >> 16)) * 0x9E3779B1u) & (__afl_map_size - 1);
    __afl_area_ptr[block ^ previousBlock]++;
    previousBlock = block >> 1;
}
