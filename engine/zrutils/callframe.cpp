#include "callframe.h"

#include <climits>

namespace zr {

std::atomic<bool> engineBusy{false};

int currentExceptionCode() noexcept {
    try {
        throw;
    } catch (int n) {
        return n < INT_MIN + 1000 ? INT_MIN : n - 1000;
    } catch (...) {
        return -1000;
    }
}

} // namespace zr
