// Two-dimensional dual-tree complex wavelet transform in its separable four-tree form: four real,
// critically sampled wavelet trees (a row tree and a column tree each, 0 or 1) whose band-pass
// outputs are combined by sums and differences into six oriented complex subbands per level.
// The first level uses a 10-tap near-symmetric orthogonal pair, later levels a 10-tap Q-shift
// pair; the boundary is periodic over the padded plane. Single-precision float throughout.
//
// Use: load a plane into CwtTransform::image, forward(), scale the complex subbands in place,
// inverse(), store the image. A transform is used by one thread at a time; different transforms
// (and different orientations of one level between forward and inverse) may be worked on by
// different threads at once. Called outside a parallel region, load, store, forward and inverse
// share their work out on the team (the four trees side by side, strips of rows); inside one
// they run on the calling thread. Either way the results are the same bits. Nothing here locks.
//
// Thrown (zr::Fault): OddWaveletBand for a band of odd (or non-positive) size, WaveletLevelCount
// for a level count outside 0..7, ImageOutOfMemory when an image cannot be allocated.
#pragma once

#include "zrimage.h"

#include <cstdint>
#include <memory>

// Border of every band, in samples: wide enough for the 10-tap filters, so the periodic
// extension is a copy before each step instead of index wrapping inside the filters.
constexpr int kCwtBorder = 5;
constexpr int kCwtMaxLevels = 7;

// Scale of the subband moduli per level (0 to 7); the shrinkage divides its thresholds by it.
extern const float cwtLevelGain[8];
// Threshold factors per level (columns 0..5) for the curve argument x = (row + 1) / 10.
extern const float cwtCurveTable[20][6];

// One bordered float image of a transform. kind 0 is a full-size image; 1 low-pass, 2 low-pass
// along rows and high-pass along columns, 3 high-pass along rows and low-pass along columns,
// 4 high-pass both ways; kinds 1 to 4 are stored at half the size they are made for.
class CwtSubband {
public:
    int kind;
    std::unique_ptr<GIMG<float>> image; // ROI = the extent, border samples in from the corner
    uint32_t width, height;             // the size the subband was made for (both even)
    int border;

    // Throws OddWaveletBand for an odd or non-positive width or height, ImageOutOfMemory
    // when out of memory.
    CwtSubband(int width, int height, int kind, int border = kCwtBorder);

    // The extent and its rows do not depend on where the image's ROI was moved since.
    int extentWidth() const { return static_cast<int>(kind == 0 ? width : width / 2); }
    int extentHeight() const { return static_cast<int>(kind == 0 ? height : height / 2); }
    prim::Size extent() const { return {extentWidth(), extentHeight()}; }
    // Row y of the extent; -border <= y < extent height + border reaches the border rows.
    float* row(int y) const { return image->dataRow(y + border) + border; }

    // Copies the top-left min(source, extent) block of a source into the interior and repeats
    // it with the source's own period over the rest of the extent and the border. Returns 0, or
    // 2 with nothing copied when the source is null or less than half the extent wide or high.
    int load(const float* data, int stepBytes, int srcWidth, int srcHeight);
    // Copies the min(extent, destination) block of the interior out. Returns 0, or 2 for a null
    // destination or an empty size.
    int store(float* data, int stepBytes, int dstWidth, int dstHeight) const;
    // Copies the extent from the source's ROI into the interior and fills the border
    // periodically. Returns 0, or 2 with nothing copied when the ROI is smaller than the extent.
    int loadImage(const IMG<float, 1>& source);
    // Periodic extension of the extent into the border, corners included.
    void fillBorder();
    // Equal borders and equal extents.
    bool sameShape(const CwtSubband& other) const;
    // Transposes the whole allocated image, borders included, into target: false, with nothing
    // changed, unless both borders are equal and target's extent is this one's transposed (or
    // when the transposition fails). Both images' ROIs are set back to their extents.
    bool transposeTo(CwtSubband& target);
    // Adds other into this subband over the extent and the border. False, with nothing
    // changed, unless both have the same shape.
    bool addFrom(const CwtSubband& other);
    // Sets the image's ROI back to the extent.
    void restoreInterior();
};

// One separable analysis or synthesis step of a level, made a strip of rows at a time, with the
// strip's temporaries (kept between calls and remade only for a wider image, so a transform of
// one size allocates nothing after its first use).
class CwtLevelFilter {
public:
    CwtLevelFilter() = default;
    CwtLevelFilter(const CwtLevelFilter&) = delete;
    CwtLevelFilter& operator=(const CwtLevelFilter&) = delete;

    // Makes the strip temporaries for an image the width of sizeSource's extent unless they are
    // wide enough already. Returns 0, or 1 for an extent whose width is not a multiple of 4 or
    // whose height is odd (an allocation failure throws ImageOutOfMemory).
    int prepare(const CwtSubband& sizeSource);

    // Analysis of input (W x H, border filled periodically) with the row filters of rowTree and
    // the column filters of colTree into the four band kinds 1 to 4 (W/2 x H/2 each, interiors
    // written). Returns 0; 2 for a shape mismatch (border not 5, sizes not 2 : 1, bands of
    // different shapes, W or H not a multiple of 4); 4 for a tree index other than 0 or 1.
    int analyze(bool firstLevel, int rowTree, int colTree, const CwtSubband& input,
                CwtSubband& band1, CwtSubband& band2, CwtSubband& band3, CwtSubband& band4);
    // The inverse: the four bands (borders filled periodically) into output (2W x 2H, interior
    // overwritten). Same return codes.
    int synthesize(bool firstLevel, int rowTree, int colTree, const CwtSubband& band1,
                   const CwtSubband& band2, const CwtSubband& band3, const CwtSubband& band4,
                   CwtSubband& output);
    void release();

    // The 10-tap tables of a tree pair: row low-pass, row high-pass, column low-pass, column
    // high-pass. Returns 1, or 0 with null pointers for a tree index other than 0 or 1.
    static int cwtAnalysisFilters(bool firstLevel, int rowTree, int colTree, const float** rowLow,
                                  const float** rowHigh, const float** colLow,
                                  const float** colHigh);
    static int cwtSynthesisFilters(bool firstLevel, int rowTree, int colTree, const float** rowLow,
                                   const float** rowHigh, const float** colLow,
                                   const float** colHigh);

private:
    // W/2 wide for an image of W wide, one strip of rows high: the row-filtered halves during
    // analysis, the column-synthesised halves during synthesis.
    std::unique_ptr<CwtSubband> low_, high_;
};

// The transform of one plane.
class CwtTransform {
public:
    std::unique_ptr<CwtSubband> image; // kind 0, padded size: input of forward, output of inverse
    int levels;                        // L
    // bands[l][rowTree][colTree][kind - 1] for l < L: extent padded / 2^(l+1).
    std::unique_ptr<CwtSubband> bands[kCwtMaxLevels][2][2][4];
    // One per tree (2 rowTree + colTree), used for every level of that tree, so the trees can
    // run side by side; the other slots serve callers that drive the levels themselves.
    CwtLevelFilter levelFilters[kCwtMaxLevels + 1];

    // Pads width and height up to multiples of 2^(levels+1). Throws WaveletLevelCount for levels
    // outside 0..7 (0 makes no level; forward and inverse then leave the image as it is).
    CwtTransform(int width, int height, int levels);
    CwtTransform(const CwtTransform&) = delete;
    CwtTransform& operator=(const CwtTransform&) = delete;

    int paddedWidth() const { return image->extentWidth(); }
    int paddedHeight() const { return image->extentHeight(); }

    // Analysis of image (its border is refilled periodically first) into the complex subbands.
    // Returns 0 or the first error code of an analysis step.
    int forward();
    // Reconstructs image from the subbands: each tree's reconstruction equals the padded input
    // when no coefficient was changed, and image gets their average. With keepCoefficients the
    // subbands hold the complex coefficients again afterwards, otherwise the tree coefficients.
    // Returns 0 or the first error code of a synthesis step.
    int inverse(bool keepCoefficients);

    // Orientation o of level l < L: real (row tree 0) or imaginary (row tree 1) part. Level L,
    // orientations 0..3: the coarsest low-pass of trees (0,0), (0,1), (1,0), (1,1). Null else.
    // Orientations 0..5 answer most to wave vectors at +15, +45, +75, -75, -45, -15 degrees from
    // the x axis towards +y (rows run downwards). Level 0, made with the near-symmetric pair, is
    // less selective and has the +-15 and +-75 degree subbands swapped (0 <-> 5, 2 <-> 3); the
    // shrinkage only ever pairs equal orientations of one level, so this does not matter there.
    GIMG<float>* subband(int level, int orientation, bool realPart) const;
    // out = modulus of orientation o of level l (times cwtLevelGain[l] with applyLevelGain).
    // Returns 1, or 0 with nothing written for an invalid level or orientation or an out of
    // another size than the subband's.
    int magnitude(int level, int orientation, bool applyLevelGain, GIMG<float>& out) const;
    // The sum-and-difference step on one pair: (a, b) <- ((a + b) / sqrt 2, (a - b) / sqrt 2).
    static void combinePair(CwtSubband& a, CwtSubband& b);
    // Fills out[0..5] with the row of cwtCurveTable interpolated at x. Returns 1.
    static int cwtThresholdCurve(float x, float out[6]);

    // Per-subband gains: entry 12 l + 6 (imaginary part) + 3 k + kind - 2 for orientation o of
    // level l (k and kind from the orientation's column tree and band kind). Zero from the
    // start; nothing here fills it.
    float subbandGains[12 * kCwtMaxLevels] = {};
    // The entry of subbandGains for orientation o of level l; 1 for a level outside 0..L-1, 0
    // for an orientation outside 0..5.
    float subbandGain(int level, int orientation, bool realPart) const;

private:
    void combineAll();
    // Level-0 reconstructions of trees 01, 10 and 11 before averaging (tree 00's goes straight
    // into image); made with the transform.
    std::unique_ptr<CwtSubband> treeImages_[3];
};

// The set of transforms one wavelet filter works with, and its shrinkage constants.
class DualTreeCwt {
public:
    bool withGuide = true;
    int width = 0, height = 0, levels = 0;
    std::unique_ptr<CwtTransform> guide, luma, cb, cr;
    float chromaSlope = 2.5f;
    float lumaSlope = 2.5f;
    float gainCap[8] = {1.3f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t useLumaGain[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    uint8_t useChromaGain[8] = {0, 1, 1, 1, 1, 1, 1, 1};

    // Luma gains of the levels that use them, by level and orientation: quenvarC's working
    // images, kept between tiles.
    std::unique_ptr<GIMG<float>> lumaGains[kCwtMaxLevels][6];

    // Makes luma, cb, cr (and guide when withGuide) for width x height with the level count;
    // with lumaOnly, luma (and guide) alone: quenvarC runs every tile through luma in turn and
    // needs no other. Returns 0 at once, changing nothing, when the geometry is the one stored
    // and all transforms including guide exist. Returns 0, or 9 when a transform is missing
    // afterwards. Throws like CwtTransform; after a throw no transform and no geometry is kept.
    int init(int width, int height, int levels, bool withGuide, bool lumaOnly = false);
};
