#include "prim_filter16s.h"

#include <algorithm>

namespace prim {

namespace {

// Integer division rounding to nearest with ties to even; d > 0.
inline int32_t divRoundEven(int32_t s, int32_t d) {
    int32_t q = s / d;
    int32_t r = s - q * d;
    if (r < 0) { // make q the floor and r the non-negative remainder
        --q;
        r += d;
    }
    const int32_t twice = 2 * r;
    if (twice > d || (twice == d && (q & 1))) ++q;
    return q;
}

// The same for d = 2^sh (sh >= 1), without a division.
inline int32_t shiftRoundEven(int32_t s, int sh) {
    const int32_t q = s >> sh; // floor
    const int32_t r = s - static_cast<int32_t>(static_cast<uint32_t>(q) << sh);
    const int32_t half = int32_t{1} << (sh - 1);
    return q + ((r > half) | ((r == half) & (q & 1)));
}

// Rows are processed in chunks whose 32-bit sums fit on the stack; the inner loops run over x so
// the compiler can vectorise them.
constexpr int kChunk = 512;

} // namespace

Status filter16s(const int16_t* src, int srcStep, int16_t* dst, int dstStep, Size dstRoi,
                 const int32_t* kernel, int kw, int kh, int anchorX, int anchorY, int divisor) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, dstRoi)) return s;
    if (!kernel) return kNullPtrErr;
    if (kw <= 0 || kh <= 0) return kSizeErr;
    if (anchorX < 0 || anchorX >= kw || anchorY < 0 || anchorY >= kh) return kSizeErr;
    if (divisor <= 0) return kBadDivisorErr;

    int shift = -1; // log2 of a power-of-two divisor above 1
    if ((divisor & (divisor - 1)) == 0 && divisor > 1)
        for (shift = 0; (1 << shift) != divisor;) ++shift;

    int32_t acc[kChunk];
    for (int y = 0; y < dstRoi.height; ++y) {
        int16_t* d = rowAt(dst, dstStep, y);
        for (int x0 = 0; x0 < dstRoi.width; x0 += kChunk) {
            const int n = std::min(kChunk, dstRoi.width - x0);
            std::fill(acc, acc + n, 0);
            for (int i = 0; i < kh; ++i) {
                const int16_t* s = rowAt(src, srcStep, y + i - anchorY) + (x0 - anchorX);
                const int32_t* k = kernel + static_cast<ptrdiff_t>(i) * kw;
                for (int j = 0; j < kw; ++j) {
                    const int32_t kij = k[j];
                    if (kij == 0) continue;
                    const int16_t* sj = s + j;
                    for (int x = 0; x < n; ++x) acc[x] += kij * sj[x];
                }
            }
            if (shift > 0) {
                for (int x = 0; x < n; ++x)
                    d[x0 + x] = static_cast<int16_t>(
                        std::clamp<int32_t>(shiftRoundEven(acc[x], shift), -32768, 32767));
            } else if (divisor == 1) {
                for (int x = 0; x < n; ++x)
                    d[x0 + x] = static_cast<int16_t>(std::clamp<int32_t>(acc[x], -32768, 32767));
            } else {
                for (int x = 0; x < n; ++x)
                    d[x0 + x] = static_cast<int16_t>(
                        std::clamp<int32_t>(divRoundEven(acc[x], divisor), -32768, 32767));
            }
        }
    }
    return kOk;
}

} // namespace prim
