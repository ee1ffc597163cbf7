/*
 * Keeps a countdown and a sticky flag per site in atomics, so threads can share one arming without
 * a lock.
 */
#include "faultinject.h"

#include <atomic>

namespace zr::fault {

namespace {
struct Arm {
    std::atomic<int> countdown{0};
    std::atomic<bool> sticky{false};
};
Arm g_arms[static_cast<int>(Site::Count)];
} // namespace

void arm(Site site, int nth, bool sticky) {
    Arm& a = g_arms[static_cast<int>(site)];
    a.sticky.store(sticky);
    a.countdown.store(nth < 0 ? 0 : nth);
}

void disarmAll() {
    for (Arm& a : g_arms) {
        a.countdown.store(0);
        a.sticky.store(false);
    }
}

bool shouldFail(Site site) {
    Arm& a = g_arms[static_cast<int>(site)];
    int c = a.countdown.load(std::memory_order_relaxed);
    while (c > 0) {
        if (c == 1 && a.sticky.load()) return true; // stays at 1: every later call fails too
        // After arm(site, 3), checks give false, false, true. A failed exchange reloads c and
        // retries, so no two threads use up the same count.
        if (a.countdown.compare_exchange_weak(c, c - 1)) return c == 1;
    }
    return false;
}

} // namespace zr::fault
