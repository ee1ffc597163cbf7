#include "prim_signal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace prim {

namespace {

constexpr int kValues = 65536;       // every 16-bit value, offset by 32768
constexpr int kWords = kValues / 64; // words of the value bitmap
constexpr int kSummaryWords = kWords / 64;

inline int indexOf(int16_t v) {
    return static_cast<int>(v) + 32768;
}

} // namespace

struct MedianFilter1DState {
    int32_t* count;    // per value; the window holds at most 2^31 - 1 samples
    uint64_t* present; // bit v % 64 of word v / 64: count[v] > 0
    // Bit w % 64 of word w / 64 is set when present[w] may be non-zero: set on every add,
    // cleared only by the searches that find the word empty, which keeps removal cheap.
    uint64_t summary[kSummaryWords];

    void add(int v) {
        ++count[v];
        present[v >> 6] |= uint64_t{1} << (v & 63);
        summary[v >> 12] |= uint64_t{1} << ((v >> 6) & 63);
    }
    void remove(int v) {
        const uint64_t gone = --count[v] == 0;
        present[v >> 6] &= ~(gone << (v & 63));
    }
    // The smallest value present at or above v; kValues when none is.
    int atOrAbove(int v) {
        if (v >= kValues) return kValues;
        int w = v >> 6;
        const uint64_t bits = present[w] & (~uint64_t{0} << (v & 63));
        if (bits) return (w << 6) + __builtin_ctzll(bits);
        for (++w; w < kWords; ++w) {
            int s = w >> 6;
            uint64_t words = summary[s] & (~uint64_t{0} << (w & 63));
            while (!words) {
                if (++s == kSummaryWords) return kValues;
                words = summary[s];
            }
            w = (s << 6) + __builtin_ctzll(words);
            if (present[w]) return (w << 6) + __builtin_ctzll(present[w]);
            summary[s] &= ~(uint64_t{1} << (w & 63));
        }
        return kValues;
    }
    // The largest value present below v; -1 when none is.
    int below(int v) {
        if (v <= 0) return -1;
        --v;
        int w = v >> 6;
        const uint64_t bits = present[w] & (~uint64_t{0} >> (63 - (v & 63)));
        if (bits) return (w << 6) + 63 - __builtin_clzll(bits);
        for (--w; w >= 0; --w) {
            int s = w >> 6;
            uint64_t words = summary[s] & (~uint64_t{0} >> (63 - (w & 63)));
            while (!words) {
                if (--s < 0) return -1;
                words = summary[s];
            }
            w = (s << 6) + 63 - __builtin_clzll(words);
            if (present[w]) return (w << 6) + 63 - __builtin_clzll(present[w]);
            summary[s] &= ~(uint64_t{1} << (w & 63));
        }
        return -1;
    }
};

Status medianFilter1DInitAlloc(MedianFilter1DState** state) {
    if (!state) return kNullPtrErr;
    *state = nullptr;
    // One block: the counts, then the value bitmap (both 32-byte aligned).
    constexpr size_t bytes = kValues * sizeof(int32_t) + kWords * sizeof(uint64_t);
    uint8_t* block = mallocVector<uint8_t>(static_cast<int>(bytes));
    if (!block) return kMemAllocErr;
    auto* st = new (std::nothrow) MedianFilter1DState;
    if (!st) {
        freeVector(block);
        return kMemAllocErr;
    }
    std::memset(block, 0, bytes);
    st->count = reinterpret_cast<int32_t*>(block);
    st->present = reinterpret_cast<uint64_t*>(block + kValues * sizeof(int32_t));
    std::memset(st->summary, 0, sizeof st->summary);
    *state = st;
    return kOk;
}

void medianFilter1DFree(MedianFilter1DState* state) {
    if (!state) return;
    freeVector(state->count);
    delete state;
}

Status medianFilter1D(const int16_t* src, int16_t* dst, int len, int halfWidth,
                      MedianFilter1DState* state) {
    if (!src || !dst || (!state && halfWidth > 0)) return kNullPtrErr;
    if (len <= 0 || halfWidth < 0) return kSizeErr;
    if (halfWidth == 0) {
        std::memmove(dst, src, static_cast<size_t>(len) * sizeof(int16_t));
        return kOk;
    }
    const int r = halfWidth;
    auto at = [src, len](ptrdiff_t i) {
        return indexOf(src[i < 0 ? 0 : (i >= len ? len - 1 : i)]);
    };
    MedianFilter1DState& st = *state;

    // The window of position 0; m is the median, rank r of the 2r + 1 samples, and `under` the
    // number of samples below m.
    for (ptrdiff_t k = -r; k <= r; ++k) st.add(at(k));
    int m = st.atOrAbove(0);
    int under = 0;
    while (under + st.count[m] <= r) {
        under += st.count[m];
        m = st.atOrAbove(m + 1);
    }
    dst[0] = static_cast<int16_t>(m - 32768);

    // One sample out, one in: the median moves by at most one value present.
    auto step = [&](int out, int in) {
        if (out == in) return;
        st.remove(out);
        st.add(in);
        under += (in < m) - (out < m);
        if (under > r) {
            m = st.below(m);
            under -= st.count[m];
        } else if (under + st.count[m] <= r) {
            under += st.count[m];
            m = st.atOrAbove(m + 1);
        }
    };
    // Border: samples beyond the ends repeat the end samples; positions whose window stays
    // inside the vector read it directly.
    const int innerFirst = std::min(len, r + 1), innerEnd = std::max(innerFirst, len - r);
    int i = 1;
    for (; i < innerFirst; ++i) {
        step(at(ptrdiff_t(i) - r - 1), at(ptrdiff_t(i) + r));
        dst[i] = static_cast<int16_t>(m - 32768);
    }
    for (; i < innerEnd; ++i) {
        step(indexOf(src[i - r - 1]), indexOf(src[i + r]));
        dst[i] = static_cast<int16_t>(m - 32768);
    }
    for (; i < len; ++i) {
        step(at(ptrdiff_t(i) - r - 1), at(ptrdiff_t(i) + r));
        dst[i] = static_cast<int16_t>(m - 32768);
    }

    // Leave the state empty for the next vector.
    for (ptrdiff_t k = ptrdiff_t(len) - 1 - r; k <= ptrdiff_t(len) - 1 + r; ++k) st.remove(at(k));
    return kOk;
}

} // namespace prim
