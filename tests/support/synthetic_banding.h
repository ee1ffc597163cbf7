// Synthetic banding for the banding estimate's tests and benchmark: runs of adjacent lines, each
// run offset by a whole number of 8-bit levels of either sign drawn for every channel, between
// clean gaps. Entries 3i + c, in 8-bit levels.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace zrtest {

// Every range as its first value and the count of values it spans (first + g() % span).
struct BandingDraw {
    int firstMin, firstSpan; // the first banded line
    int runMin, runSpan;     // lines in a run
    int levelMin, levelSpan; // size of a run's offset in levels
    int gapMin, gapSpan;     // clean lines between runs
};

inline std::vector<int> syntheticBanding(int lines, unsigned seed, const BandingDraw& d) {
    std::mt19937 g(seed);
    std::vector<int> offsets(3 * size_t(lines > 0 ? lines : 0), 0);
    for (int i = d.firstMin + int(g() % unsigned(d.firstSpan)); i < lines;) {
        const int run = d.runMin + int(g() % unsigned(d.runSpan));
        int o[3];
        for (int& v : o) v = (d.levelMin + int(g() % unsigned(d.levelSpan))) * (g() % 2 ? 1 : -1);
        for (int k = 0; k < run && i < lines; ++k, ++i)
            for (int c = 0; c < 3; ++c) offsets[3 * size_t(i) + c] = o[c];
        i += d.gapMin + int(g() % unsigned(d.gapSpan));
    }
    return offsets;
}

} // namespace zrtest
