// The multiscale filter's 8x8 threshold tables: five anchor sets (blend positions 0, 0.5, 1, 1.5
// and 2) of one table per layer, and their blend.
#pragma once

constexpr int kQvLayers = 4;     // 0 full resolution .. 3 the low-pass base layer
constexpr int kQvAnchorSets = 5; // blend positions 0, 0.5, 1, 1.5, 2
constexpr int kQvTableSize = 64; // 8x8, element 8 v + u

// Anchor table of a layer at blend position index set (0..4).
const float* qvAnchorTable(int layer, int set);

// Fills table (64 floats) for a layer with the blend b of the anchor sets: b <= 0 gives set 0,
// b > 2 (or NaN) set 4, otherwise the linear blend of the two neighbouring sets.
void qvBlendTable(int layer, float b, float* table);
