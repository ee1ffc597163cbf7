/*
 * Checks that limitThreads caps the OpenMP thread count and turns nesting off, and that
 * restoreThreads puts back what was remembered. Settings are checked through the runtime's queries
 * and, in the first test, through the sizes of real thread teams. The remembered values outlive a
 * test, so the case of a restore without a limit runs in its own process.
 */
#include "zrthreads.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdlib>

namespace {

// Puts the runtime's settings back after each test, whatever the test left behind.
class ThreadLimit : public testing::Test {
protected:
    void SetUp() override {
        threads_ = omp_get_max_threads();
        levels_ = omp_get_max_active_levels();
    }
    void TearDown() override {
        omp_set_num_threads(threads_);
        omp_set_max_active_levels(levels_);
    }

    // Team size of a region started now, and of a region nested inside it.
    static void teamSizes(int& outer, int& inner) {
#pragma omp parallel default(none) shared(outer, inner)
        {
#pragma omp single
            // One thread writes the shared result, which avoids a race between team members.
            outer = omp_get_num_threads();
#pragma omp single
            {
#pragma omp parallel num_threads(2) default(none) shared(inner)
                {
#pragma omp single
                    inner = omp_get_num_threads();
                }
            }
        }
    }

private:
    int threads_ = 0, levels_ = 0;
};

TEST_F(ThreadLimit, CapsTheCountTurnsNestingOffAndRestoresBoth) {
    omp_set_num_threads(16);
    omp_set_max_active_levels(3);
    int outer = 0, inner = 0;
    teamSizes(outer, inner);
    ASSERT_EQ(outer, 16);
    ASSERT_EQ(inner, 2); // nesting is on before the limit

    limitThreads(4);
    EXPECT_EQ(omp_get_max_threads(), 4);
    EXPECT_EQ(omp_get_max_active_levels(), 1);
    teamSizes(outer, inner);
    EXPECT_EQ(outer, 4);
    // The inner region still asks for 2 threads, but with one active level allowed it runs alone.
    EXPECT_EQ(inner, 1);

    restoreThreads();
    EXPECT_EQ(omp_get_max_threads(), 16);
    EXPECT_EQ(omp_get_max_active_levels(), 3);
    teamSizes(outer, inner);
    EXPECT_EQ(outer, 16);
    EXPECT_EQ(inner, 2);
}

TEST_F(ThreadLimit, NeverRaisesTheCount) {
    omp_set_num_threads(2);
    limitThreads(4);
    EXPECT_EQ(omp_get_max_threads(), 2);
    restoreThreads();
    EXPECT_EQ(omp_get_max_threads(), 2);
}

TEST_F(ThreadLimit, SecondLimitBeforeRestoreRemembersTheLimitedCount) {
    omp_set_num_threads(16);
    limitThreads(4);
    // This call remembers the current count, 4, in place of 16, and does not raise it to 8.
    limitThreads(8);
    EXPECT_EQ(omp_get_max_threads(), 4);
    restoreThreads();
    EXPECT_EQ(omp_get_max_threads(), 4);
}

TEST(ThreadLimitFreshProcess, RestoreBeforeAnyLimitGivesFourThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a new process: no earlier limit
    // The child reports through its exit status: starting from 7 threads, it returns 0 only if the
    // restore gave 4 threads and one active level.
    EXPECT_EXIT(
        {
            omp_set_num_threads(7);
            restoreThreads();
            std::exit(omp_get_max_threads() == 4 && omp_get_max_active_levels() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
