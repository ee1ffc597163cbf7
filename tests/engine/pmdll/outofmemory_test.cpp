// Allocation failures inside the real library: in a child process whose address space is capped
// just above what it already uses, the exports' working images cannot be allocated. The calls
// must come back with their failure codes (and the busy flag cleared) instead of crashing.
#include "engine_lib.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

// Caps the address space at the current size plus `headroom` bytes.
void capAddressSpace(size_t headroom) {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!f || std::fscanf(f, "%lu", &pages) != 1) std::exit(90);
    std::fclose(f);
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) std::exit(91);
}

// Exit code 0 when every check held, otherwise the number of the first that failed.
int runCappedCalls() {
    auto band = zrtest::EngineLib::get().sym<decltype(&zrBandingEst)>("zrBandingEst");
    auto show = zrtest::EngineLib::get().sym<decltype(&PSImage2QImage)>("PSImage2QImage");
    if (!band || !show) return 1;
    const int w = 6000, h = 4000;
    zrtest::HostImage big(1, w, h);
    std::vector<uint8_t> display(static_cast<size_t>(w) * h * 4);
    std::vector<int32_t> table(3 * h + 32, 0);
    zrtest::HostImage small(1, 500, 60);
    std::vector<int32_t> smallTable(3 * 60 + 32);
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    // Warm up: thread pool, lazily made state.
    if (band(&info, &small.image, 1, 5, smallTable.data()) != 1) return 2;
    if (show(&small.image, display.data(), 4 * w, 1000, 120, 2.0f) != 1) return 3;

    capAddressSpace(16u << 20); // a 48 MB plane cannot be had
    if (band(&info, &big.image, 1, 5, table.data()) != -898) return 4; // container: 102
    if (info.position != 100000) return 5;                             // closing step made
    if (show(&big.image, display.data(), 4 * w, w, h, 0.999f * 0.98f) != -1001) return 6;
    // The flag was cleared: a small call runs.
    if (band(&info, &small.image, 1, 5, smallTable.data()) != 1) return 7;
    return 0;
}

TEST(OutOfMemory, ExportsReturnTheirCodesWhenWorkingImagesCannotBeAllocated) {
    if (kUnderAsan) GTEST_SKIP() << "the sanitizer needs more address space than the cap allows";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(runCappedCalls()), testing::ExitedWithCode(0), "");
}

} // namespace
