#include "zrthreads.h"

#include <omp.h>

#include <algorithm>

namespace {
int savedThreadCount = 4;
int savedActiveLevels = 1;
} // namespace

void limitThreads(int n) {
    savedThreadCount = omp_get_max_threads();
    savedActiveLevels = omp_get_max_active_levels();
    // At least one thread: a count of 0 or less would be rejected by the runtime anyway.
    omp_set_num_threads(std::max(1, std::min(n, savedThreadCount)));
    omp_set_max_active_levels(1);
}

void restoreThreads() {
    omp_set_num_threads(savedThreadCount);
    omp_set_max_active_levels(savedActiveLevels);
}
