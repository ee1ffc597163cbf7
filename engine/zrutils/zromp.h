// Carries an exception out of an OpenMP parallel region. With GCC an exception that leaves a
// parallel region's body calls std::terminate, so every region whose body can throw wraps its
// body in run(): the first exception is kept, later iterations are skipped, and rethrow()
// after the region raises it on the calling thread.
//
//   zr::OmpExceptionCarrier carrier;
//   #pragma omp parallel for
//   for (int i = 0; i < n; ++i) carrier.run([&] { work(i); });
//   carrier.rethrow();
#pragma once

#include <atomic>
#include <exception>
#include <utility>

namespace zr {

class OmpExceptionCarrier {
public:
    // Runs f unless an earlier call has failed; never lets an exception escape.
    template <class F> void run(F&& f) noexcept {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            std::forward<F>(f)();
        } catch (...) {
            bool expected = false;
            if (failed_.compare_exchange_strong(expected, true)) error_ = std::current_exception();
        }
    }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    // Call after the region (its closing barrier publishes error_).
    void rethrow() {
        if (error_) {
            std::exception_ptr e = std::move(error_);
            error_ = nullptr;
            failed_.store(false);
            std::rethrow_exception(e);
        }
    }

private:
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
};

} // namespace zr
