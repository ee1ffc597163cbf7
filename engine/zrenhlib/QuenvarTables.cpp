#include "QuenvarTables.h"

#include <cmath>

namespace {

// Row 0 (u = 0..7; by symmetry also column 0) and element (7, 7) of every anchor table, by
// layer and blend position.
struct Anchor {
    float row0[8];
    float corner;
};

const Anchor kAnchors[kQvLayers][kQvAnchorSets] = {
    // layer 0
    {{{0.3841f, 0.5160f, 0.6561f, 0.8171f, 0.9125f, 0.9826f, 0.9849f, 0.9828f}, 0.9977f},
     {{0.2982f, 0.4143f, 0.5357f, 0.6394f, 0.6825f, 0.6714f, 0.6250f, 0.5841f}, 0.3415f},
     {{0.1589f, 0.2429f, 0.2996f, 0.2891f, 0.2183f, 0.1389f, 0.0708f, 0.0300f}, 0.001116f},
     {{0.1076f, 0.1598f, 0.1694f, 0.1247f, 0.0630f, 0.0273f, 0.0159f, 0.0074f}, 0.000091f},
     {{0.0783f, 0.1055f, 0.0907f, 0.0493f, 0.0168f, 0.0096f, 0.0078f, 0.0046f}, 0.000039f}},
    // layer 1
    {{{0.1404f, 0.1969f, 0.2600f, 0.3096f, 0.3197f, 0.2973f, 0.2563f, 0.2188f}, 0.1025f},
     {{0.1314f, 0.1863f, 0.2418f, 0.2895f, 0.3003f, 0.2633f, 0.2147f, 0.1764f}, 0.06636f},
     {{0.1116f, 0.1619f, 0.2130f, 0.2405f, 0.2294f, 0.1741f, 0.1192f, 0.0761f}, 0.01322f},
     {{0.0878f, 0.1328f, 0.1712f, 0.1757f, 0.1437f, 0.0984f, 0.0557f, 0.0258f}, 0.001531f},
     {{0.0720f, 0.1099f, 0.1328f, 0.1243f, 0.0897f, 0.0479f, 0.0231f, 0.0086f}, 0.000205f}},
    // layer 2
    {{{0.0661f, 0.0927f, 0.1216f, 0.1453f, 0.1499f, 0.1309f, 0.1063f, 0.0848f}, 0.03257f},
     {{0.0638f, 0.0914f, 0.1198f, 0.1416f, 0.1461f, 0.1272f, 0.1018f, 0.0815f}, 0.02817f},
     {{0.0618f, 0.0889f, 0.1171f, 0.1361f, 0.1367f, 0.1141f, 0.0872f, 0.0644f}, 0.01900f},
     {{0.0572f, 0.0836f, 0.1090f, 0.1252f, 0.1214f, 0.0974f, 0.0699f, 0.0467f}, 0.009992f},
     {{0.0513f, 0.0754f, 0.0986f, 0.1120f, 0.1021f, 0.0785f, 0.0520f, 0.0315f}, 0.004359f}},
    // base layer
    {{{0.1187f, 0.1126f, 0.1052f, 0.0916f, 0.0796f, 0.0643f, 0.0510f, 0.0405f}, 0.01365f},
     {{0.1183f, 0.1113f, 0.1048f, 0.0920f, 0.0795f, 0.0640f, 0.0497f, 0.0393f}, 0.01346f},
     {{0.1152f, 0.1105f, 0.1034f, 0.0915f, 0.0779f, 0.0625f, 0.0487f, 0.0377f}, 0.01206f},
     {{0.1173f, 0.1097f, 0.1026f, 0.0897f, 0.0744f, 0.0609f, 0.0464f, 0.0353f}, 0.01061f},
     {{0.1138f, 0.1062f, 0.0997f, 0.0871f, 0.0721f, 0.0563f, 0.0429f, 0.0318f}, 0.008286f}},
};

// The full tables are a radial fill of the listed values, T(v, u) = f(sqrt(u^2 + v^2)): up to
// radius 7, log T interpolates row 0 linearly between integer radii; beyond, log T interpolates
// from row 0's last value at radius 7 to the (7, 7) value at radius 7 sqrt(2). This keeps the
// tables symmetric and positive, exact on every listed value, and follows their trends.
struct Tables {
    float t[kQvLayers][kQvAnchorSets][kQvTableSize];
    Tables() {
        for (int l = 0; l < kQvLayers; ++l)
            for (int s = 0; s < kQvAnchorSets; ++s) {
                const Anchor& a = kAnchors[l][s];
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) t[l][s][8 * v + u] = radial(a, u, v);
            }
    }
    static float radial(const Anchor& a, int u, int v) {
        if (v == 0) return a.row0[u];
        if (u == 0) return a.row0[v];
        if (u == 7 && v == 7) return a.corner;
        const double r = std::sqrt(double(u * u + v * v));
        double lo, hi, f;
        if (r <= 7.0) {
            const int k = static_cast<int>(std::floor(r));
            if (k >= 7) return a.row0[7];
            lo = std::log(double(a.row0[k]));
            hi = std::log(double(a.row0[k + 1]));
            f = r - k;
        } else {
            lo = std::log(double(a.row0[7]));
            hi = std::log(double(a.corner));
            f = (r - 7.0) / (7.0 * std::sqrt(2.0) - 7.0);
        }
        return static_cast<float>(std::exp(lo + (hi - lo) * f));
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

const float* qvAnchorTable(int layer, int set) {
    return tables().t[layer][set];
}

void qvBlendTable(int layer, float b, float* table) {
    int set = 4;
    float w = 0.0f;
    if (b <= 0.0f) {
        set = 0;
    } else if (b <= 0.5f) {
        set = 0;
        w = 2.0f * b;
    } else if (b <= 1.0f) {
        set = 1;
        w = 2.0f * (b - 0.5f);
    } else if (b <= 1.5f) {
        set = 2;
        w = 2.0f * (b - 1.0f);
    } else if (b <= 2.0f) {
        set = 3;
        w = 2.0f * (b - 1.5f);
    }
    const float* a = qvAnchorTable(layer, set);
    if (set == 4 || w == 0.0f) {
        for (int i = 0; i < kQvTableSize; ++i) table[i] = a[i];
        return;
    }
    const float* c = qvAnchorTable(layer, set + 1);
    for (int i = 0; i < kQvTableSize; ++i) table[i] = a[i] * (1.0f - w) + c[i] * w;
}
