/*
 * Holds the shared busy flag and rethrows the current exception to classify it.
 */
#include "callframe.h"

namespace zr {

std::atomic<bool> engineBusy{false};

int currentExceptionCode() noexcept {
    try {
        throw;
    } catch (Fault f) {
        return exportResult(f);
    } catch (...) {
        return kFailed;
    }
}

} // namespace zr
