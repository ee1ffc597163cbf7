// Statuses of the primitives beyond the shared ones of primitives.h (a bad divisor is
// kBadDivisorErr of prim_filter16s.h).
#pragma once

#include "primitives.h"

namespace prim {

constexpr Status kMemAllocErr = -9; // an internal or caller-sized buffer could not be allocated
constexpr Status kAnchorErr = -34;  // a kernel anchor outside the kernel

} // namespace prim
