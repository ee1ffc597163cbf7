// Integer scale factors: the exact result times 2^-s, rounded to nearest with ties to even (a
// negative s multiplies by 2^-s), then saturated to the destination type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace prim {

// v * 2^-s rounded to nearest, ties to even, for |v| < 2^40.
inline int64_t scaleRoundEven(int64_t v, int s) {
    if (s > 0) {
        if (s > 48) return 0;     // |v| < 2^40: the quotient rounds to 0
        const int64_t q = v >> s; // floor
        const int64_t r = v - q * (int64_t{1} << s);
        const int64_t half = int64_t{1} << (s - 1);
        return q + ((r > half || (r == half && (q & 1))) ? 1 : 0);
    }
    if (s < 0) return v * (int64_t{1} << std::min(-s, 20)); // beyond 2^20 everything saturates
    return v;
}

template <class D> inline D saturateInt(int64_t v) {
    return static_cast<D>(
        std::clamp<int64_t>(v, std::numeric_limits<D>::min(), std::numeric_limits<D>::max()));
}

// v * 2^-s rounded to nearest (ties to even) and saturated to int16.
inline int16_t scaleSat16s(int64_t v, int s) {
    return saturateInt<int16_t>(scaleRoundEven(v, s));
}

} // namespace prim
