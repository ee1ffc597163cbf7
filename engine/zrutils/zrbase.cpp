/*
 * Provides the one mutex shared by all callers, constructed on first use.
 */
#include "zrbase.h"

namespace zr {

std::mutex& engineLock() {
    static std::mutex m;
    return m;
}

} // namespace zr
