#include "DRRecover.h"

#include "prim_lut.h"

#include <algorithm>
#include <vector>

namespace {

// Mean of max(0, t + Z), Z standard normal, for t = -2.0, -1.9, ..., 2.5 (to within 0.01).
constexpr float kClippedMean[46] = {
    0.0000f, 0.0110f, 0.0143f, 0.0183f, 0.0232f, 0.0293f, 0.0367f, 0.0455f, 0.0562f, 0.0687f,
    0.0833f, 0.1005f, 0.1202f, 0.1428f, 0.1685f, 0.1977f, 0.2307f, 0.2665f, 0.3066f, 0.3507f,
    0.3992f, 0.4509f, 0.5071f, 0.5671f, 0.6307f, 0.6980f, 0.7687f, 0.8427f, 0.9197f, 1.0005f,
    1.0836f, 1.1691f, 1.2559f, 1.3462f, 1.4365f, 1.5289f, 1.6229f, 1.7178f, 1.8144f, 1.9110f,
    2.0082f, 2.1066f, 2.2048f, 2.3035f, 2.4027f, 2.5000f};

// The level t each tabled mean stands for, as the nearest floats to the decimals.
constexpr float kTrueLevel[46] = {
    -2.0f, -1.9f, -1.8f, -1.7f, -1.6f, -1.5f, -1.4f, -1.3f, -1.2f, -1.1f, -1.0f, -0.9f,
    -0.8f, -0.7f, -0.6f, -0.5f, -0.4f, -0.3f, -0.2f, -0.1f, 0.0f,  0.1f,  0.2f,  0.3f,
    0.4f,  0.5f,  0.6f,  0.7f,  0.8f,  0.9f,  1.0f,  1.1f,  1.2f,  1.3f,  1.4f,  1.5f,
    1.6f,  1.7f,  1.8f,  1.9f,  2.0f,  2.1f,  2.2f,  2.3f,  2.4f,  2.5f};

constexpr int kAmountLimit = 10922;
constexpr int kMinStripeRows = 5;

} // namespace

void DRRecover::buildKnots(int amount, int32_t levels[kKnots], int32_t values[kKnots]) {
    const float x = static_cast<float>(std::min(amount, kAmountLimit));
    levels[0] = values[0] = -32768;
    for (int k = 0; k < 46; ++k) {
        // Products and sums rounded to float one at a time (the build has no FMA contraction).
        levels[k + 1] = static_cast<int32_t>(x * kClippedMean[k] + 0.5f);
        values[k + 1] = static_cast<int32_t>(x * kTrueLevel[k] + 0.5f);
    }
    levels[kKnots - 1] = values[kKnots - 1] = 32768;
}

int DRRecover::proc(IMG<short, 1>* plane, int amount) {
    if (amount <= 0) return 0;
    int32_t levels[kKnots], values[kKnots];
    buildKnots(amount, levels, values);

    // The table is built before the parallel loop and only read inside it.
    std::vector<short> table(prim::kLut16Entries);
    // Knots and table are this call's own; a plane without rows is refused without a write.
    prim::dropStatus(prim::lutLinearTable(values, levels, kKnots, table.data()));
    const short* lut = table.data();

    const int w = plane->roiWidth, h = plane->roiHeight;
    const int quarter = h / 4;
    if (quarter < kMinStripeRows) {
        prim::dropStatus(prim::lut16s(plane->roiData, plane->step, {w, h}, lut));
        return 0;
    }
    // Four disjoint stripes; the last takes the remainder rows.
#pragma omp parallel for schedule(static) default(none) shared(plane, lut, w, h, quarter)
    for (int s = 0; s < 4; ++s) {
        const int y0 = s * quarter, rows = s == 3 ? h - y0 : quarter;
        prim::dropStatus(prim::lut16s(plane->roiRow(y0), plane->step, {w, rows}, lut));
    }
    return 0;
}
