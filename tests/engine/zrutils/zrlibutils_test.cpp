/*
 * Checks the process-wide progress reporter, the trace entries and the memory budget. Progress
 * tests register a callback and a context, then kick: each kick advances the position by the step,
 * hands it to the callback and returns the callback's answer. Memory tests replace the system
 * query with a fake that serves figures from shared variables, so budgets can be computed by hand.
 * Both fixtures undo their registration in TearDown, since that state outlives a single test.
 */
#include "zrlibutils.h"

#include "zrbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct Recorder {
    std::vector<int> positions;
    int totalSeen = 0;
    int answer = 1;
};

int record(int position, int total, void* context) {
    Recorder* r = static_cast<Recorder*>(context);
    r->positions.push_back(position);
    r->totalSeen = total;
    return r->answer;
}

class Progress : public testing::Test {
protected:
    // The registered context is usually a local of the test body and is already destroyed here, so
    // the registration must not survive into the next test.
    void TearDown() override { resetProgress(); }
};

TEST_F(Progress, KicksWrapToHalfTheTotalInsteadOfFinishing) {
    Recorder r;
    ASSERT_EQ(setProgress(record, &r, 100, 30), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(progressKick(), 1);
    // With step 30 the fourth kick would reach 120, beyond 100, so it falls back to 50. The next
    // gives 80, and 110 falls back to 50 again.
    EXPECT_EQ(r.positions, (std::vector<int>{30, 60, 90, 50, 80, 50}));
    EXPECT_EQ(r.totalSeen, 100);
}

TEST_F(Progress, RangeChangeKeepsThePositionAndACancelIsPassedOn) {
    Recorder r;
    setProgress(record, &r, 100, 30);
    for (int i = 0; i < 3; ++i) progressKick();
    // The call returns the position reached so far, 3 * 30 = 90, and keeps it; the next kick adds
    // the new step of 10 and reports 100.
    EXPECT_EQ(setProgressRange(200, 10), 90);
    r.answer = 0;
    EXPECT_EQ(progressKick(), 0);
    EXPECT_EQ(r.positions.back(), 100);
    EXPECT_EQ(r.totalSeen, 200);
}

TEST_F(Progress, WithoutContextOrCallbackNothingMoves) {
    Recorder r;
    setProgress(record, nullptr, 100, 30);
    EXPECT_EQ(progressKick(), 1);
    EXPECT_EQ(setProgressRange(100, 30), 0);
    setProgress(nullptr, &r, 100, 30);
    EXPECT_EQ(progressKick(), 1);
    EXPECT_EQ(setProgressRange(100, 30), 0);
    EXPECT_TRUE(r.positions.empty());
    setProgress(record, &r, 100, 30);
    progressKick();
    resetProgress();
    EXPECT_EQ(progressKick(), 1);
    EXPECT_EQ(setProgressRange(0, 0), 0);
}

// A callback that kicks once more and takes the engine lock: neither may deadlock.
int reentrant(int position, int, void* context) {
    auto* calls = static_cast<std::vector<int>*>(context);
    calls->push_back(position);
    std::lock_guard<std::mutex> lock(zr::engineLock());
    return 1;
}
int kicksAgain(int position, int total, void* context) {
    auto* calls = static_cast<std::vector<int>*>(context);
    if (calls->empty()) {
        calls->push_back(position);
        // This nested kick runs while the outer callback is still active. It arrives with calls no
        // longer empty, so it takes the other branch and the recursion ends at depth two.
        return progressKick();
    }
    return reentrant(position, total, context);
}

TEST_F(Progress, CallbackMayKickAgainAndTakeTheEngineLock) {
    std::vector<int> calls;
    setProgress(kicksAgain, &calls, 1000, 10);
    EXPECT_EQ(progressKick(), 1);
    // The outer call records 10 before it kicks, and the nested one records 20.
    EXPECT_EQ(calls, (std::vector<int>{10, 20}));
}

struct Concurrency {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
};

int countEntries(int, int, void* context) {
    auto* c = static_cast<Concurrency*>(context);
    // fetch_add returns the count before the addition, so anything but 0 means another thread is
    // already in the callback.
    if (c->inside.fetch_add(1) != 0) c->overlaps.fetch_add(1);
    c->calls.fetch_add(1);
    // The volatile counter keeps this delay from being optimised away; it holds the thread inside
    // long enough for an overlap to show up.
    for (volatile int i = 0; i < 200; i = i + 1) {
    }
    c->inside.fetch_sub(1);
    return 1;
}

TEST_F(Progress, KicksFromManyThreadsNeverOverlapInTheCallback) {
    Concurrency c;
    setProgress(countEntries, &c, 1 << 30, 1);
#pragma omp parallel for num_threads(4) schedule(static)
    for (int i = 0; i < 4000; ++i) progressKick();
    EXPECT_EQ(c.calls.load(), 4000);
    EXPECT_EQ(c.overlaps.load(), 0);
    // The returned position equals the number of kicks, so no update was lost between threads. The
    // total of 1 << 30 is far too large for the position to wrap.
    EXPECT_EQ(setProgressRange(1 << 30, 1), 4000);
}

TEST(LibraryLoad, TraceEntriesAndFlagReset) {
    EXPECT_EQ(setupTrace(), nullptr);
    EXPECT_EQ(traceValue("kit init", 7), 0);
    EXPECT_EQ(closeTrace(), 1);
    EXPECT_EQ(resetLibFlag(), 1);
    EXPECT_EQ(resetProgress(), 1);
}

// --- memory ------------------------------------------------------------------------------------

constexpr uint64_t GiB = uint64_t(1) << 30;
zr::MemoryStatus injected;
bool injectedOk = true;
bool fakeQuery(zr::MemoryStatus* s) {
    // On failure the output is left untouched, which lets the tests see whether callers use
    // figures they never received.
    if (injectedOk) *s = injected;
    return injectedOk;
}

class Memory : public testing::Test {
protected:
    void SetUp() override {
        injectedOk = true;
        injected = zr::MemoryStatus{};
        zr::setMemoryQuery(fakeQuery);
    }
    void TearDown() override { zr::setMemoryQuery(nullptr); }
};

// The budget is the smallest of the three figures divided by 1300, rounded down and capped at
// 3500000. For example, 2 GiB is 2147483648 bytes, which gives 1651910, while 6 GiB would give
// 4955731 and is capped. The all-ones case would turn into -1 if the figures were handled as
// signed.
TEST_F(Memory, BudgetIsTheSmallestFigureOver1300Capped) {
    struct Case {
        const char* what;
        uint64_t totalPhys, pageFile, virt;
        int want;
    } cases[] = {
        {"ample: capped", 8 * GiB, 6 * GiB, 128 * 1024 * GiB, 3500000},
        {"page file smallest", 8 * GiB, 2 * GiB, 128 * 1024 * GiB, 1651910},
        {"physical smallest", GiB, 6 * GiB, 128 * 1024 * GiB, 825955},
        {"virtual smallest", 8 * GiB, 6 * GiB, 1300 * 1000, 1000},
        {"beyond the signed range", ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 3500000},
        {"nothing", 0, 6 * GiB, 6 * GiB, 0},
    };
    for (const Case& c : cases) {
        injected.totalPhysical = c.totalPhys;
        injected.availablePageFile = c.pageFile;
        injected.availableVirtual = c.virt;
        EXPECT_EQ(memoryBudget(), c.want) << c.what;
    }
}

TEST_F(Memory, FailedQueryGivesZeroAndLeavesOutputs) {
    injectedOk = false;
    EXPECT_EQ(memoryBudget(), 0);
    double phys = -1, virt = -1;
    EXPECT_EQ(getMemoryStatus(&phys, &virt), 0);
    EXPECT_EQ(phys, -1);
    EXPECT_EQ(virt, -1);
}

TEST_F(Memory, StatusReportsAvailablePhysicalAndVirtual) {
    injected.availablePhysical = 3 * GiB;
    injected.availableVirtual = 100 * GiB;
    double phys = 0, virt = 0;
    EXPECT_NE(getMemoryStatus(&phys, &virt), 0);
    EXPECT_EQ(phys, 3.0 * GiB);
    EXPECT_EQ(virt, 100.0 * GiB);
}

TEST(MemorySystem, ThisMachineReportsConsistentFigures) {
    zr::MemoryStatus s;
    ASSERT_TRUE(zr::systemMemoryStatus(&s));
    EXPECT_GT(s.totalPhysical, 0u);
    EXPECT_GT(s.availablePhysical, 0u);
    EXPECT_LE(s.availablePhysical, s.totalPhysical);
    EXPECT_GE(s.availablePageFile, s.availablePhysical);
    EXPECT_GE(s.totalPageFile, s.totalPhysical);
    EXPECT_GT(s.availableVirtual, 0u);
    EXPECT_LE(s.availableVirtual, s.totalVirtual);
    // No fake is installed here, so the budget comes from the machine's real figures.
    EXPECT_GT(memoryBudget(), 0);
}

} // namespace
