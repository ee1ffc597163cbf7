// Statuses of the primitives beyond the shared ones of primitives.h.
#pragma once

#include "primitives.h"

namespace prim {

constexpr Status kMemAllocErr = -9; // an internal or caller-sized buffer could not be allocated
constexpr Status kAnchorErr = -34;  // a kernel anchor outside the kernel
constexpr Status kDivisorErr = -51; // an integer divisor of 0 or less

} // namespace prim
