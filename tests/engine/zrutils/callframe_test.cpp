/*
 * Checks the frame that runs an engine call: it admits one call at a time through a busy flag, can
 * cap the OpenMP thread count, turns exceptions into result codes and reports a closing progress
 * step. The flag and the thread count outlive a single call, so the tests check that both are
 * restored, even after a throw, and put back what they change themselves.
 */
#include "callframe.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <climits>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Records each progress report. The context pointer leads the static callback back to its log, and
// answer is what the callback returns to the engine.
struct Log {
    std::vector<std::pair<int, int>> calls;
    int answer = 1;
    static int callback(int position, int total, void* context) {
        auto* log = static_cast<Log*>(context);
        log->calls.push_back({position, total});
        return log->answer;
    }
};

TEST(CallFrame, ThrownValuesBecomeResultCodesAfterTheClosingStep) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        // For a fault whose label carries a number, the code is that number minus 1000: 400 gives
        // -600 and -302 gives -1302. Everything else gives -1000, even a thrown int 400, because
        // the type decides and not the value.
        int code;
    } cases[] = {
        {"filter failure 400", [] { throw zr::Fault::FilterFailed; }, -600},
        {"container out of memory 102", [] { throw zr::Fault::ImageOutOfMemory; }, -898},
        {"vector out of memory 108", [] { throw zr::Fault::VectorOutOfMemory; }, -892},
        {"matcher -302", [] { throw zr::Fault::MatcherFailed; }, -1302},
        {"buffer 1", [] { throw zr::Fault::BufferOutOfMemory; }, -999},
        {"internal: plane count", [] { throw zr::Fault::PlaneCount; }, -1000},
        {"internal: scheduler", [] { throw zr::Fault::SchedulerRefused; }, -1000},
        {"internal: primitive", [] { throw zr::Fault::PrimitiveRefused; }, -1000},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, -1000},
        {"runtime_error", [] { throw std::runtime_error("x"); }, -1000},
        {"a bare int is no engine code", [] { throw 400; }, -1000},
        {"double", [] { throw 2.5; }, -1000},
    };
    const int before = omp_get_max_threads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Six is above the cap of 4, so both the cap inside the call and the restored count
        // afterwards are visible.
        omp_set_num_threads(6);
        Log log;
        ProgressInfo info{0, 0, &Log::callback, &log, 0};
        int threadsInside = 0;
        const int r = zr::runEngineCall(&info, true, [&]() -> int {
            zr::startProgress(&info);
            threadsInside = omp_get_max_threads();
            c.raise();
            return 1;
        });
        EXPECT_EQ(r, c.code);
        EXPECT_EQ(threadsInside, 4);
        EXPECT_EQ(omp_get_max_threads(), 6);
        // The body reports only the first step. The frame adds the closing one although the body
        // threw.
        EXPECT_EQ(log.calls, (std::vector<std::pair<int, int>>{{2, 100000}, {100000, 100000}}));
        EXPECT_FALSE(zr::engineBusy.load());
    }
    omp_set_num_threads(before);
}

TEST(CallFrame, BusyCallsAreRefusedWithOneAndRunNothing) {
    int ran = 0;
    int nested = -1;
    const int r = zr::runEngineCall(nullptr, false, [&] {
        ++ran;
        EXPECT_TRUE(zr::engineBusy.load());
        // The flag is still held by the outer call, so this one is refused with 1. Had its body
        // run, nested would be 7 and ran would be 2.
        nested = zr::runEngineCall(nullptr, true, [&] { return ++ran, 7; });
        return 5;
    });
    EXPECT_EQ(r, 5);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(ran, 1);
    // Cleared on the way out, also after a cancel-like result and an exception.
    EXPECT_EQ(zr::runEngineCall(nullptr, false, [] { return 0; }), 0);
    EXPECT_EQ(zr::runEngineCall(nullptr, false, []() -> int { throw zr::Fault::FilterFailed; }),
              -600);
    EXPECT_TRUE(zr::tryEnterEngine());
    EXPECT_FALSE(zr::tryEnterEngine());
    // Without this release, later engine calls in the process would be refused.
    zr::leaveEngine();
}

TEST(CallFrame, WithoutTheThreadCapTheCountIsLeftAlone) {
    const int before = omp_get_max_threads();
    // Seven exceeds the cap of 4, so a cap applied by mistake would show.
    omp_set_num_threads(7);
    int inside = 0;
    zr::runEngineCall(nullptr, false, [&] { return inside = omp_get_max_threads(), 1; });
    EXPECT_EQ(inside, 7);
    EXPECT_EQ(omp_get_max_threads(), 7);
    omp_set_num_threads(before);
}

TEST(CallFrame, ProgressStartCannotCancelAndNeedsBothCallbackAndContext) {
    Log log;
    log.answer = 0;
    ProgressInfo info{5, 10000000, &Log::callback, &log, 77};
    zr::startProgress(&info);
    // The numbers already in info must give way to the fixed start values, and the callback's
    // answer of 0 does not stop the start.
    EXPECT_EQ(info.total, 100000);
    EXPECT_EQ(info.position, 2);
    EXPECT_EQ(info.stageBudget, 5);
    EXPECT_EQ(log.calls, (std::vector<std::pair<int, int>>{{2, 100000}}));
    ProgressInfo noContext{0, 0, &Log::callback, nullptr, 0};
    zr::startProgress(&noContext);
    // Without a context the position is still set, but the callback is not called, so the log
    // keeps its single entry.
    EXPECT_EQ(noContext.position, 2);
    EXPECT_EQ(log.calls.size(), 1u);
    zr::startProgress(nullptr);
}

TEST(CallFrame, CatchAllGivesItsCodeForAnyException) {
    EXPECT_EQ(zr::catchAll(-1000, [] { return 1; }), 1);
    // The same fault gives -898 through runEngineCall; here the code passed in replaces it.
    EXPECT_EQ(zr::catchAll(-1000, []() -> int { throw zr::Fault::ImageOutOfMemory; }), -1000);
    EXPECT_EQ(zr::catchAll(-1001, []() -> int { throw std::bad_alloc(); }), -1001);
}

} // namespace
