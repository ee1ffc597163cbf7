/*
 * Checks the per-layer 8x8 float tables and the function that mixes two of them for a fractional
 * blend. The first two tests read the anchors directly, for listed values, symmetry and trend; the
 * last takes those anchors as its reference, so it proves the mixing but not the anchor values
 * themselves.
 */
#include "QuenvarTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(QuenvarTables, AnchorsAreSymmetricPositiveAndExactOnListedValues) {
    // Row 0 and (7, 7) as listed for layer 0 at blend 1 and the base layer at blend 2.
    const float* l0 = qvAnchorTable(0, 2);
    const float row[8] = {0.1589f, 0.2429f, 0.2996f, 0.2891f, 0.2183f, 0.1389f, 0.0708f, 0.0300f};
    for (int u = 0; u < 8; ++u) {
        EXPECT_EQ(l0[u], row[u]);
        // Index 8 * u walks down the first column, which must repeat the first row bit for bit.
        EXPECT_EQ(l0[8 * u], row[u]);
    }
    EXPECT_EQ(l0[63], 0.001116f);
    EXPECT_EQ(qvAnchorTable(3, 4)[63], 0.008286f);
    EXPECT_EQ(qvAnchorTable(3, 4)[0], 0.1138f);
    for (int l = 0; l < kQvLayers; ++l)
        for (int s = 0; s < kQvAnchorSets; ++s) {
            const float* t = qvAnchorTable(l, s);
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    EXPECT_GT(t[8 * v + u], 0.0f);
                    EXPECT_EQ(t[8 * v + u], t[8 * u + v]);
                }
        }
}

TEST(QuenvarTables, InnerValuesFollowTheRadialTrend) {
    // Layer 0 at blend 0 rises with frequency (levelling off near 1); the base layer falls.
    const float* rising = qvAnchorTable(0, 0);
    const float* falling = qvAnchorTable(3, 0);
    for (int d = 1; d < 8; ++d) {
        // The strict rise is required only up to (3, 3), since the curve levels off beyond it; the
        // base layer must fall along the whole diagonal.
        if (d < 4) {
            EXPECT_GT(rising[8 * d + d], rising[8 * (d - 1) + (d - 1)]) << d;
        }
        EXPECT_LT(falling[8 * d + d], falling[8 * (d - 1) + (d - 1)]) << d;
    }
    // Between its neighbours on the same radius band: (3, 4) has radius 5 exactly.
    EXPECT_FLOAT_EQ(rising[8 * 3 + 4], rising[5]);
}

TEST(QuenvarTables, BlendPicksAndMixesAnchorSets) {
    // Anchor sets lie half a blend unit apart, so b = 1.2 gives 2.4: set 2 with weight w = 0.4
    // towards set 3. Values outside 0 to 2 take the nearest end set, and NaN takes the last.
    struct Case {
        float b;
        int setA, setB;
        float w;
    } cases[] = {
        {-1.0f, 0, 0, 0},    {0.0f, 0, 0, 0},
        {0.25f, 0, 1, 0.5f}, {0.5f, 1, 1, 0},
        {1.2f, 2, 3, 0.4f},  {2.0f, 4, 4, 0},
        {7.0f, 4, 4, 0},     {std::numeric_limits<float>::quiet_NaN(), 4, 4, 0},
    };
    for (const Case& c : cases)
        for (int l = 0; l < kQvLayers; ++l) {
            float t[kQvTableSize];
            qvBlendTable(l, c.b, t);
            const float* a = qvAnchorTable(l, c.setA);
            const float* b = qvAnchorTable(l, c.setB);
            for (int i = 0; i < kQvTableSize; ++i)
                ASSERT_NEAR(t[i], a[i] * (1 - c.w) + b[i] * c.w, 1e-7f) << c.b << " layer " << l;
        }
}

} // namespace
