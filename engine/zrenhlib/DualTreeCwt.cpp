#include "DualTreeCwt.h"

#include "prim_filterbank.h"
#include "zromp.h"
#include "zrthreads.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kTaps = 10;

// Analysis filters [level class: 0 first level, 1 later levels][tree][0 low-pass, 1 high-pass].
// Tap k multiplies sample 2n + 5 - k of the line. Each tree is an orthogonal, perfectly
// reconstructing pair; the two trees of a class are offset by about half a sample.
constexpr float kAnalysis[2][2][2][kTaps] = {
    {{{0.0f, -0.088388346f, 0.088388346f, 0.69588000f, 0.69588000f, 0.088388346f, -0.088388346f,
       0.011226792f, 0.011226792f, 0.0f},
      {0.0f, -0.011226792f, 0.011226792f, 0.088388346f, 0.088388346f, -0.69588000f, 0.69588000f,
       -0.088388346f, -0.088388346f, 0.0f}},
     {{0.011226792f, 0.011226792f, -0.088388346f, 0.088388346f, 0.69588000f, 0.69588000f,
       0.088388346f, -0.088388346f, 0.0f, 0.0f},
      {0.0f, 0.0f, -0.088388346f, -0.088388346f, 0.69588000f, -0.69588000f, 0.088388346f,
       0.088388346f, 0.011226792f, -0.011226792f}}},
    {{{0.035163838f, 0.0f, -0.088329420f, 0.23389032f, 0.76027238f, 0.58751827f, 0.0f, -0.11430184f,
       0.0f, 0.0f},
      {0.0f, 0.0f, -0.11430184f, 0.0f, 0.58751827f, -0.76027238f, 0.23389032f, 0.088329420f, 0.0f,
       -0.035163838f}},
     {{0.0f, 0.0f, -0.11430184f, 0.0f, 0.58751827f, 0.76027238f, 0.23389032f, -0.088329420f, 0.0f,
       0.035163838f},
      {-0.035163838f, 0.0f, 0.088329420f, 0.23389032f, -0.76027238f, 0.58751827f, 0.0f,
       -0.11430184f, 0.0f, 0.0f}}}};

// Synthesis filters: the analysis filters with their taps reversed.
struct SynthesisTables {
    float f[2][2][2][kTaps]{};
    constexpr SynthesisTables() {
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 2; ++t)
                for (int b = 0; b < 2; ++b)
                    for (int k = 0; k < kTaps; ++k)
                        f[c][t][b][k] = kAnalysis[c][t][b][kTaps - 1 - k];
    }
};
constexpr SynthesisTables kSynthesis;

// Orientation -> (column tree, band kind); the real part is row tree 0, the imaginary row tree 1.
const struct {
    int colTree, kind;
} kOrientations[6] = {{0, 3}, {1, 4}, {0, 2}, {1, 2}, {0, 4}, {1, 3}};

// 1/sqrt(2) in single precision.
constexpr float kInvSqrt2 = 0.70710677f;

bool validTree(int t) {
    return t == 0 || t == 1;
}

// Band rows that a level filter makes per strip, and the rows its temporaries hold: an analysis
// strip reads 8 input rows more than twice its band rows.
constexpr int kStripRows = 32;
constexpr int kStripTempRows = 2 * kStripRows + 8;

} // namespace

const float cwtLevelGain[8] = {1.6085f, 1.5959f, 1.5962f, 1.5959f,
                               1.5944f, 1.5964f, 1.5957f, 1.5765f};

const float cwtCurveTable[20][6] = {
    {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f},
    {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f},
    {0.9821f, 0.9939f, 0.9980f, 1.0015f, 1.0067f, 1.0210f},
    {0.8167f, 0.9216f, 0.9763f, 0.9957f, 1.0049f, 1.0203f},
    {0.5558f, 0.7981f, 0.9377f, 0.9852f, 1.0017f, 1.0192f},
    {0.3610f, 0.6889f, 0.9007f, 0.9747f, 0.9985f, 1.0181f},
    {0.2434f, 0.6007f, 0.8665f, 0.9645f, 0.9954f, 1.0170f},
    {0.1719f, 0.5240f, 0.8316f, 0.9537f, 0.9922f, 1.0160f},
    {0.1254f, 0.4549f, 0.7952f, 0.9419f, 0.9887f, 1.0148f},
    {0.0933f, 0.3929f, 0.7573f, 0.9290f, 0.9849f, 1.0136f},
    {0.0704f, 0.3380f, 0.7186f, 0.9151f, 0.9808f, 1.0123f},
    {0.0538f, 0.2899f, 0.6794f, 0.9004f, 0.9764f, 1.0109f},
    {0.0415f, 0.2482f, 0.6404f, 0.8848f, 0.9716f, 1.0093f},
    {0.0324f, 0.2123f, 0.6020f, 0.8684f, 0.9666f, 1.0077f},
    {0.0256f, 0.1815f, 0.5643f, 0.8514f, 0.9613f, 1.0060f},
    {0.0204f, 0.1552f, 0.5279f, 0.8339f, 0.9557f, 1.0043f},
    {0.0164f, 0.1327f, 0.4929f, 0.8158f, 0.9498f, 1.0024f},
    {0.0133f, 0.1136f, 0.4595f, 0.7975f, 0.9438f, 1.0005f},
    {0.0109f, 0.0973f, 0.4278f, 0.7790f, 0.9376f, 0.9985f},
    {0.0090f, 0.0835f, 0.3981f, 0.7606f, 0.9312f, 0.9965f},
};

// --- CwtSubband ----------------------------------------------------------------------------------

CwtSubband::CwtSubband(int w, int h, int k, int b) : kind(k), border(b) {
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || k < 0 || k > 4 || b < 0)
        throw zr::Fault::OddWaveletBand;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    const int ew = k == 0 ? w : w / 2;
    const int eh = k == 0 ? h : h / 2;
    // One spare column and row beyond the border.
    const int64_t aw = static_cast<int64_t>(ew) + 2 * static_cast<int64_t>(b) + 1;
    const int64_t ah = static_cast<int64_t>(eh) + 2 * static_cast<int64_t>(b) + 1;
    if (aw > INT32_MAX / 4 || ah > INT32_MAX) throw zr::Fault::ImageOutOfMemory;
    image = std::make_unique<GIMG<float>>(static_cast<int>(aw), static_cast<int>(ah));
    restoreInterior();
}

namespace {

// Repeats the block of cw x ch samples at the extent's origin with that period over the rest of
// the w x h extent and an n-sample border. Rows first, then whole bordered rows, so the corners
// are periodic too. In increasing (right, bottom) and decreasing (left, top) order every sample
// read has been written before, whatever the period.
void extendPeriodic(const CwtSubband& s, int cw, int ch) {
    const int w = s.extentWidth(), h = s.extentHeight(), n = s.border;
    for (int y = 0; y < ch; ++y) {
        float* r = s.row(y);
        for (int x = cw; x < w + n; ++x) r[x] = r[x - cw];
        for (int x = -1; x >= -n; --x) r[x] = r[x + cw];
    }
    const size_t rowBytes = static_cast<size_t>(w + 2 * n) * sizeof(float);
    for (int y = ch; y < h + n; ++y) std::memcpy(s.row(y) - n, s.row(y - ch) - n, rowBytes);
    for (int y = -1; y >= -n; --y) std::memcpy(s.row(y) - n, s.row(y + ch) - n, rowBytes);
}

} // namespace

int CwtSubband::load(const float* data, int stepBytes, int srcWidth, int srcHeight) {
    const int w = extentWidth(), h = extentHeight();
    // A source under half the extent could not fill the padding with one repetition.
    if (!data || stepBytes <= 0 || 2 * static_cast<int64_t>(srcWidth) < w ||
        2 * static_cast<int64_t>(srcHeight) < h)
        return zr::code(zr::Fault::OddWaveletBand);
    const int cw = std::min(srcWidth, w), ch = std::min(srcHeight, h);
    image->status = zr::inRowStrips(ch, cw, [&](int y0, int n) {
        return prim::copy<float>(prim::rowAt(data, stepBytes, y0), stepBytes, row(y0), image->step,
                                 {cw, n});
    });
    extendPeriodic(*this, cw, ch);
    return 0;
}

int CwtSubband::store(float* data, int stepBytes, int dstWidth, int dstHeight) const {
    if (!data || stepBytes <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return zr::code(zr::Fault::OddWaveletBand);
    const int w = std::min(dstWidth, extentWidth()), h = std::min(dstHeight, extentHeight());
    // The destination was checked above.
    prim::dropStatus(zr::inRowStrips(h, w, [&](int y0, int n) {
        return prim::copy<float>(row(y0), image->step, prim::rowAt(data, stepBytes, y0), stepBytes,
                                 {w, n});
    }));
    return 0;
}

int CwtSubband::loadImage(const IMG<float, 1>& source) {
    if (source.roiWidth < extentWidth() || source.roiHeight < extentHeight())
        return zr::code(zr::Fault::OddWaveletBand);
    return load(source.roiData, source.step, extentWidth(), extentHeight());
}

bool CwtSubband::addFrom(const CwtSubband& other) {
    if (!sameShape(other)) return false;
    const int n = border, w = extentWidth() + 2 * n;
    for (int y = -n; y < extentHeight() + n; ++y) {
        float* d = row(y) - n;
        const float* a = other.row(y) - n;
        for (int x = 0; x < w; ++x) d[x] += a[x];
    }
    return true;
}

void CwtSubband::restoreInterior() {
    image->roiData = row(0);
    image->roiWidth = extentWidth();
    image->roiHeight = extentHeight();
}

void CwtSubband::fillBorder() {
    extendPeriodic(*this, extentWidth(), extentHeight());
}

bool CwtSubband::transposeTo(CwtSubband& target) {
    if (border != target.border || extentWidth() != target.extentHeight() ||
        extentHeight() != target.extentWidth())
        return false;
    // The allocations are extent + 2 border + 1 each way, so they are transposed too.
    const GIMG<float>& a = *image;
    GIMG<float>& b = *target.image;
    const prim::Status s =
        prim::transpose<float>(a.dataRow(0), a.step, b.dataRow(0), b.step, {a.width, a.height});
    restoreInterior();
    target.restoreInterior();
    return s == prim::kOk;
}

bool CwtSubband::sameShape(const CwtSubband& other) const {
    return border == other.border && extentWidth() == other.extentWidth() &&
           extentHeight() == other.extentHeight();
}

// --- CwtLevelFilter ------------------------------------------------------------------------------

int CwtLevelFilter::prepare(const CwtSubband& sizeSource) {
    const int w = sizeSource.extentWidth(), h = sizeSource.extentHeight();
    if (w % 4 != 0 || h % 2 != 0) return 1;
    // Temporaries made for a wider image serve a narrower one too: a filter reused down the
    // levels keeps the ones of its first, largest level.
    if (low_ && high_ && low_->extentWidth() >= w / 2) return 0;
    release();
    low_ = std::make_unique<CwtSubband>(w / 2, kStripTempRows, 0);
    high_ = std::make_unique<CwtSubband>(w / 2, kStripTempRows, 0);
    return 0;
}

void CwtLevelFilter::release() {
    low_.reset();
    high_.reset();
}

int CwtLevelFilter::cwtAnalysisFilters(bool firstLevel, int rowTree, int colTree,
                                       const float** rowLow, const float** rowHigh,
                                       const float** colLow, const float** colHigh) {
    if (!validTree(rowTree) || !validTree(colTree)) {
        *rowLow = *rowHigh = *colLow = *colHigh = nullptr;
        return 0;
    }
    const auto& t = kAnalysis[firstLevel ? 0 : 1];
    *rowLow = t[rowTree][0];
    *rowHigh = t[rowTree][1];
    *colLow = t[colTree][0];
    *colHigh = t[colTree][1];
    return 1;
}

int CwtLevelFilter::cwtSynthesisFilters(bool firstLevel, int rowTree, int colTree,
                                        const float** rowLow, const float** rowHigh,
                                        const float** colLow, const float** colHigh) {
    if (!validTree(rowTree) || !validTree(colTree)) {
        *rowLow = *rowHigh = *colLow = *colHigh = nullptr;
        return 0;
    }
    const auto& t = kSynthesis.f[firstLevel ? 0 : 1];
    *rowLow = t[rowTree][0];
    *rowHigh = t[rowTree][1];
    *colLow = t[colTree][0];
    *colHigh = t[colTree][1];
    return 1;
}

namespace {

// Shape rules shared by analysis and synthesis: border 5 everywhere, the full-size image twice
// the bands' extent with sides that are multiples of 4, the four bands of one shape.
bool shapesAgree(const CwtSubband& full, const CwtSubband& b1, const CwtSubband& b2,
                 const CwtSubband& b3, const CwtSubband& b4) {
    for (const CwtSubband* s : {&full, &b1, &b2, &b3, &b4})
        if (s->border != kCwtBorder) return false;
    const int w = full.extentWidth(), h = full.extentHeight();
    return b1.sameShape(b2) && b1.sameShape(b3) && b1.sameShape(b4) && 2 * b1.extentWidth() == w &&
           2 * b1.extentHeight() == h && w % 4 == 0 && h % 4 == 0;
}

} // namespace

// Rows first, then columns, kStripRows band rows at a time, so that the row-filtered strip stays
// in the cache for the column pass. Analysis sample n of a line x is sum_k h[k] x[2n + 5 - k]:
// the filter-bank kernels get the line from sample 5 on. Band rows n0 .. n0 + n - 1 read input
// rows 2 n0 - 4 .. 2 (n0 + n) + 3, which the row pass puts into temporary rows 0 .. 2 n + 7.
int CwtLevelFilter::analyze(bool firstLevel, int rowTree, int colTree, const CwtSubband& input,
                            CwtSubband& band1, CwtSubband& band2, CwtSubband& band3,
                            CwtSubband& band4) {
    if (!shapesAgree(input, band1, band2, band3, band4)) return zr::code(zr::Fault::OddWaveletBand);
    const float *rl, *rh, *cl, *ch;
    if (!cwtAnalysisFilters(firstLevel, rowTree, colTree, &rl, &rh, &cl, &ch))
        return zr::code(zr::Fault::WaveletFilterBank);
    prepare(input);
    const int w = input.extentWidth(), h = input.extentHeight();
    const int step = input.image->step, tstep = low_->image->step;
    for (int n0 = 0; n0 < h / 2; n0 += kStripRows) {
        const int n = std::min(kStripRows, h / 2 - n0);
        prim::Status s =
            prim::firSplitRows(input.row(2 * n0 - 4) + 5, step, low_->row(0), tstep, high_->row(0),
                               tstep, {w / 2, 2 * n + 8}, rl, rh, kTaps);
        if (s == prim::kOk)
            s = prim::firSplitColumns(low_->row(9), tstep, band1.row(n0), band1.image->step,
                                      band2.row(n0), band2.image->step, {w / 2, n}, cl, ch, kTaps);
        if (s == prim::kOk)
            s = prim::firSplitColumns(high_->row(9), tstep, band3.row(n0), band3.image->step,
                                      band4.row(n0), band4.image->step, {w / 2, n}, cl, ch, kTaps);
        if (s != prim::kOk) return zr::code(zr::Fault::WaveletFir);
    }
    return 0;
}

// Columns first, then rows, kStripRows band rows (2 kStripRows output rows) at a time. Synthesis
// sample q of a line x is the sum over k = q mod 2 of g[k] x[(q + 4 - k) / 2]: the kernels get the
// line from sample 2 on. The column pass covers columns -2 .. W + 1 of the bands so that the row
// pass finds its border columns filled.
int CwtLevelFilter::synthesize(bool firstLevel, int rowTree, int colTree, const CwtSubband& band1,
                               const CwtSubband& band2, const CwtSubband& band3,
                               const CwtSubband& band4, CwtSubband& output) {
    if (!shapesAgree(output, band1, band2, band3, band4))
        return zr::code(zr::Fault::OddWaveletBand);
    const float *rl, *rh, *cl, *ch;
    if (!cwtSynthesisFilters(firstLevel, rowTree, colTree, &rl, &rh, &cl, &ch))
        return zr::code(zr::Fault::WaveletFilterBank);
    prepare(output);
    const int bw = band1.extentWidth(), bh = band1.extentHeight();
    const int tstep = low_->image->step;
    for (int m0 = 0; m0 < bh; m0 += kStripRows) {
        const int n = std::min(kStripRows, bh - m0);
        const prim::Size cols{bw + 4, n};
        prim::Status s =
            prim::firMergeColumns(band1.row(2 + m0) - 2, band1.image->step, band2.row(2 + m0) - 2,
                                  band2.image->step, low_->row(0) - 2, tstep, cols, cl, ch, kTaps);
        if (s == prim::kOk)
            s = prim::firMergeColumns(band3.row(2 + m0) - 2, band3.image->step,
                                      band4.row(2 + m0) - 2, band4.image->step, high_->row(0) - 2,
                                      tstep, cols, cl, ch, kTaps);
        if (s == prim::kOk)
            s = prim::firMergeRows(low_->row(0) + 2, tstep, high_->row(0) + 2, tstep,
                                   output.row(2 * m0), output.image->step, {bw, 2 * n}, rl, rh,
                                   kTaps);
        if (s != prim::kOk) return zr::code(zr::Fault::WaveletFir);
    }
    return 0;
}

// --- CwtTransform --------------------------------------------------------------------------------

namespace {

int padTo(int size, int levels) {
    if (size <= 0) throw zr::Fault::OddWaveletBand;
    const int64_t m = int64_t{1} << (levels + 1);
    const int64_t p = (static_cast<int64_t>(size) + m - 1) / m * m;
    if (p > INT32_MAX / 8) throw zr::Fault::ImageOutOfMemory;
    return static_cast<int>(p);
}

} // namespace

CwtTransform::CwtTransform(int width, int height, int lv) : levels(lv) {
    if (lv < 0 || lv > kCwtMaxLevels) throw zr::Fault::WaveletLevelCount;
    const int pw = padTo(width, lv), ph = padTo(height, lv);
    image = std::make_unique<CwtSubband>(pw, ph, 0);
    for (int l = 0; l < lv; ++l)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 4; ++k)
                    bands[l][b][c][k] = std::make_unique<CwtSubband>(pw >> l, ph >> l, k + 1);
    if (lv > 0)
        for (auto& t : treeImages_) t = std::make_unique<CwtSubband>(pw, ph, 0);
}

void CwtTransform::combinePair(CwtSubband& a, CwtSubband& b) {
    if (!a.sameShape(b)) return;
    a.image->status =
        prim::sumDiffScale(a.row(0), a.image->step, b.row(0), b.image->step, a.extent(), kInvSqrt2);
}

namespace {

// Work of a transform is shared out only where it pays and no region is open yet.
int cwtTeam(const CwtSubband& image, int tasks) {
    if (omp_in_parallel() ||
        !zr::worthThreads(static_cast<long long>(image.extentWidth()) * image.extentHeight()))
        return 1;
    return std::max(1, std::min(tasks, omp_get_max_threads()));
}

// Runs tree(t) for the four trees t = 2 b + c on the team. Returns the first error code in tree
// order; an exception reaches the caller once the region has ended.
template <class Tree> int forEachTree(int team, const Tree& tree) {
    int result[4] = {0, 0, 0, 0};
    zr::OmpExceptionCarrier carrier;
#pragma omp parallel for num_threads(team) schedule(static) default(none)                          \
    shared(tree, result, carrier)
    for (int t = 0; t < 4; ++t) carrier.run([&] { result[t] = tree(t); });
    carrier.rethrow();
    for (int r : result)
        if (r) return r;
    return 0;
}

} // namespace

// Pairs (tree 00, tree 11) and (01, 10) of every band-pass kind; its own inverse. The pairs are
// cut into strips of rows, shared out on the team.
void CwtTransform::combineAll() {
    struct Strip {
        CwtSubband *a, *b;
        int y0, rows;
    };
    std::vector<Strip> strips;
    for (int l = 0; l < levels; ++l)
        for (int k = 1; k < 4; ++k)
            for (int pair = 0; pair < 2; ++pair) {
                CwtSubband* a = bands[l][0][pair][k].get();
                CwtSubband* b = bands[l][1][1 - pair][k].get();
                for (int y0 = 0; y0 < a->extentHeight(); y0 += 4 * kStripRows)
                    strips.push_back({a, b, y0, std::min(4 * kStripRows, a->extentHeight() - y0)});
            }
    const int count = static_cast<int>(strips.size());
    const int team = cwtTeam(*image, count);
#pragma omp parallel for num_threads(team) schedule(dynamic) default(none) shared(strips, count)
    for (int i = 0; i < count; ++i) {
        const Strip& s = strips[static_cast<size_t>(i)];
        // Bands of one transform share their shape.
        prim::dropStatus(prim::sumDiffScale(s.a->row(s.y0), s.a->image->step, s.b->row(s.y0),
                                            s.b->image->step, {s.a->extentWidth(), s.rows},
                                            kInvSqrt2));
    }
}

// The four trees run side by side, each down its own levels with its own level filter.
int CwtTransform::forward() {
    if (levels == 0) return 0;
    // Periodic over the padded extent, so that every tree inverts exactly; a load from a smaller
    // source leaves a border that repeats the source's own period instead.
    image->fillBorder();
    const int rc = forEachTree(cwtTeam(*image, 4), [this](int t) {
        const int b = t >> 1, c = t & 1;
        for (int l = 0; l < levels; ++l) {
            auto& out = bands[l][b][c];
            CwtSubband* in = image.get();
            if (l > 0) {
                in = bands[l - 1][b][c][0].get();
                in->fillBorder();
            }
            if (int r =
                    levelFilters[t].analyze(l == 0, b, c, *in, *out[0], *out[1], *out[2], *out[3]))
                return r;
        }
        return 0;
    });
    if (rc) return rc;
    combineAll();
    return 0;
}

int CwtTransform::inverse(bool keepCoefficients) {
    if (levels == 0) return 0;
    combineAll();
    const int rc = forEachTree(cwtTeam(*image, 4), [this](int t) {
        const int b = t >> 1, c = t & 1;
        for (int l = levels - 1; l >= 0; --l) {
            auto& in = bands[l][b][c];
            for (auto& s : in) s->fillBorder();
            CwtSubband* out = l > 0 ? bands[l - 1][b][c][0].get()
                                    : (t == 0 ? image.get() : treeImages_[t - 1].get());
            if (int r =
                    levelFilters[t].synthesize(l == 0, b, c, *in[0], *in[1], *in[2], *in[3], *out))
                return r;
        }
        return 0;
    });
    if (rc) return rc;
    // The average of the four trees' reconstructions, summed in tree order.
    const int w = image->extentWidth();
    prim::dropStatus(zr::inRowStrips(image->extentHeight(), w, [&](int y0, int n) {
        for (int y = y0; y < y0 + n; ++y) {
            float* d = image->row(y);
            const float* r1 = treeImages_[0]->row(y);
            const float* r2 = treeImages_[1]->row(y);
            const float* r3 = treeImages_[2]->row(y);
            for (int x = 0; x < w; ++x) d[x] = (d[x] + r1[x] + r2[x] + r3[x]) * 0.25f;
        }
        return prim::kOk;
    }));
    if (keepCoefficients) combineAll();
    return 0;
}

GIMG<float>* CwtTransform::subband(int level, int orientation, bool realPart) const {
    if (level >= 0 && level < levels && orientation >= 0 && orientation < 6) {
        const auto& o = kOrientations[orientation];
        return bands[level][realPart ? 0 : 1][o.colTree][o.kind - 1]->image.get();
    }
    if (level == levels && levels > 0 && orientation >= 0 && orientation < 4)
        return bands[levels - 1][orientation >> 1][orientation & 1][0]->image.get();
    return nullptr;
}

int CwtTransform::magnitude(int level, int orientation, bool applyLevelGain,
                            GIMG<float>& out) const {
    const GIMG<float>* re = subband(level, orientation, true);
    const GIMG<float>* im = subband(level, orientation, false);
    if (!re || !im || out.roiWidth != re->roiWidth || out.roiHeight != re->roiHeight) return 0;
    out.status =
        prim::magnitude(re->roiData, re->step, im->roiData, im->step, out.roiData, out.step,
                        re->roiSize(), applyLevelGain ? cwtLevelGain[level] : 1.0f);
    return out.status == prim::kOk ? 1 : 0;
}

float CwtTransform::subbandGain(int level, int orientation, bool realPart) const {
    if (level < 0 || level >= levels) return 1.0f;
    if (orientation < 0 || orientation >= 6) return 0.0f;
    const auto& o = kOrientations[orientation];
    return subbandGains[12 * level + 6 * (realPart ? 0 : 1) + 3 * o.colTree + o.kind - 2];
}

int CwtTransform::cwtThresholdCurve(float x, float out[6]) {
    const float y = 10.0f * x - 1.0f;
    const float* row0 = nullptr;
    if (!(y > 0.0f)) // NaN too
        row0 = cwtCurveTable[0];
    else if (y >= 18.9f)
        row0 = cwtCurveTable[19];
    if (row0) {
        for (int l = 0; l < 6; ++l) out[l] = row0[l];
        return 1;
    }
    const int r = static_cast<int>(y);
    const float f = y - static_cast<float>(r);
    for (int l = 0; l < 6; ++l)
        out[l] = (1.0f - f) * cwtCurveTable[r][l] + f * cwtCurveTable[r + 1][l];
    return 1;
}

// --- DualTreeCwt ---------------------------------------------------------------------------------

int DualTreeCwt::init(int w, int h, int lv, bool withGuideTransform, bool lumaOnly) {
    if (w == width && h == height && lv == levels && guide && luma && cb && cr) return 0;
    withGuide = withGuideTransform;
    guide.reset();
    luma.reset();
    cb.reset();
    cr.reset();
    width = height = levels = 0;
    try {
        if (withGuide) guide = std::make_unique<CwtTransform>(w, h, lv);
        luma = std::make_unique<CwtTransform>(w, h, lv);
        if (!lumaOnly) {
            cb = std::make_unique<CwtTransform>(w, h, lv);
            cr = std::make_unique<CwtTransform>(w, h, lv);
        }
    } catch (...) {
        guide.reset();
        luma.reset();
        cb.reset();
        cr.reset();
        throw;
    }
    if (!luma || (!lumaOnly && (!cb || !cr))) return 9;
    width = w;
    height = h;
    levels = lv;
    return 0;
}
