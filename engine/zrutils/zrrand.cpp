// The engine's rand(): one generator per thread.
//
// FLANN draws the split of every k-d tree node from std::rand(), and glibc's rand() serialises
// each call on one process-wide lock. With several matchers building their forests at once that
// lock costs more than the building itself. Nothing in the engine needs rand()'s sequence to be
// shared between threads or reproducible (the matcher's trees are random by design), so each
// thread gets its own xorshift state. The symbol is hidden: it replaces rand() for the engine's
// own code only, never for the program that loads it.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

uint32_t& threadState() {
    thread_local uint32_t state = [] {
        const size_t id = std::hash<std::thread::id>()(std::this_thread::get_id());
        const uint32_t s = static_cast<uint32_t>(id ^ (id >> 32)) * 2654435761u;
        return s ? s : 0x9E3779B9u;
    }();
    return state;
}

} // namespace

extern "C" int rand(void) noexcept {
    uint32_t& x = threadState();
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<int>(x & RAND_MAX);
}

extern "C" void srand(unsigned seed) noexcept {
    threadState() = seed ? seed : 0x9E3779B9u;
}
