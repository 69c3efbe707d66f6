#include "bench/key_offsets.h"

namespace {

// 64 bits a draw: any window up to centuries of nanoseconds is covered, and
// the modulo's bias is below one part in 2^30 for a window under a second.
uint64_t NextSplitMix64(uint64_t& state) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

int64_t DrawKeyOffsetNs(uint64_t& state, int64_t windowNs) {
    if (windowNs <= 0) {
        return 0;
    }
    return static_cast<int64_t>(NextSplitMix64(state) % static_cast<uint64_t>(windowNs));
}
