/*
 * Checks painting of spans, discs and thick lines into an 8-bit mask, including clipping at its
 * borders. Small shapes are compared with rows drawn as text, larger ones pixel by pixel with a
 * disc formula evaluated in the test. Rows carry extra bytes that must stay zero, so a span
 * running past the right edge is caught even though it stays inside the allocation. The return
 * values are checked as well, since they do not always say whether a pixel was painted.
 */
#include "maskpaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A W x H mask inside rows of W + 3 bytes; the padding must never be written.
struct Mask {
    // bytes is sized from step, and members are initialised in order of declaration, so step has
    // to stay ahead of it.
    int W, H, step;
    std::vector<uint8_t> bytes;
    Mask(int w, int h) : W(w), H(h), step(w + 3), bytes(size_t(step) * h, 0) {}
    uint8_t* data() { return bytes.data(); }
    // x may run up to step - 1, beyond W, which is how paddingClean looks at the extra bytes.
    uint8_t at(int x, int y) const { return bytes[size_t(y) * step + x]; }
    int count() const {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) n += at(x, y) != 0;
        return n;
    }
    bool paddingClean() const {
        for (int y = 0; y < H; ++y)
            for (int x = W; x < step; ++x)
                if (at(x, y)) return false;
        return true;
    }
    std::string row(int y) const {
        std::string s;
        for (int x = 0; x < W; ++x) s += at(x, y) ? '#' : '.';
        return s;
    }
};

TEST(PaintSpan, ClipsAndReportsWhetherAnythingWasWritten) {
    // Both ends of a span are included and may come in either order: 7 to 3 is clipped to columns
    // 3 and 4 of a mask 5 wide. The result is 0 when the span or its row lies wholly outside.
    struct Case {
        int x0, x1, y, result;
        const char* row;
    } cases[] = {{7, 3, 1, 1, "...##"},  {6, 9, 1, 0, "....."},  {-4, 1, 1, 1, "##..."},
                 {2, 2, 1, 1, "..#.."},  {1, 3, -1, 0, "....."}, {1, 3, 3, 0, "....."},
                 {-3, -1, 1, 0, "....."}};
    for (const Case& c : cases) {
        Mask m(5, 3);
        EXPECT_EQ(paintSpan(m.data(), m.step, 5, 3, c.x0, c.x1, c.y, 9), c.result) << c.x0;
        EXPECT_EQ(m.row(1), c.row) << c.x0 << ".." << c.x1;
        EXPECT_TRUE(m.paddingClean());
    }
}

// Pixels of the disc: row cy + i spans half = trunc(sqrt(r^2 - i^2) + 0.49) each side.
bool inDisc(int x, int y, int cx, int cy, int r) {
    const int i = y - cy;
    if (i < -r || i > r) return false;
    // For r = 2 the half widths are trunc(2.49) = 2 at i = 0, trunc(1.73 + 0.49) = 2 at i = 1 and
    // trunc(0.49) = 0 at i = 2, which gives the rows expected for the second disc below. The range
    // check above keeps the root's argument from going negative.
    const int half = int(std::sqrt(double(r) * r - double(i) * i) + 0.49);
    return x >= cx - half && x <= cx + half;
}

TEST(PaintDisc, ShapesAndClippingAtTheEdges) {
    Mask plus(11, 11);
    EXPECT_EQ(paintDisc(plus.data(), plus.step, 11, 11, 5, 5, 1, 1), 1);
    EXPECT_EQ(plus.count(), 5);
    EXPECT_EQ(plus.row(4), ".....#.....");
    EXPECT_EQ(plus.row(5), "....###....");

    Mask two(11, 11);
    paintDisc(two.data(), two.step, 11, 11, 5, 5, 2, 1);
    EXPECT_EQ(two.row(3), ".....#.....");
    EXPECT_EQ(two.row(4), "...#####...");
    EXPECT_EQ(two.row(5), "...#####...");
    EXPECT_EQ(two.row(6), "...#####...");
    EXPECT_EQ(two.row(7), ".....#.....");

    // Discs reaching over each edge and corner, and one missing the mask entirely.
    const int centres[][3] = {{0, 0, 3}, {8, 2, 4}, {-2, 4, 3}, {3, 7, 5}, {20, 20, 3}, {4, 3, 9}};
    for (const auto& c : centres) {
        Mask m(9, 7);
        // The result is 1 even for the disc at (20, 20) that misses the mask, so with a positive
        // radius it does not tell whether anything was painted.
        EXPECT_EQ(paintDisc(m.data(), m.step, 9, 7, c[0], c[1], c[2], 1), 1);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(m.at(x, y) != 0, inDisc(x, y, c[0], c[1], c[2]))
                    << c[0] << "," << c[1] << " r " << c[2] << " at " << x << "," << y;
        EXPECT_TRUE(m.paddingClean());
    }
}

TEST(PaintDisc, NegativeRadiusAndPointsOutside) {
    Mask m(4, 4);
    EXPECT_EQ(paintDisc(m.data(), m.step, 4, 4, 1, 1, -1, 1), 0);
    // Radius 0 is a single point, and here a centre outside the mask does give 0.
    EXPECT_EQ(paintDisc(m.data(), m.step, 4, 4, -1, 0, 0, 1), 0);
    EXPECT_EQ(paintDisc(m.data(), m.step, 4, 4, 0, 4, 0, 1), 0);
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(paintDisc(m.data(), m.step, 4, 4, 3, 3, 0, 1), 1);
    EXPECT_EQ(m.count(), 1);
    EXPECT_EQ(m.at(3, 3), 1);
}

TEST(PaintThickLine, FollowsTheLongerAxis) {
    Mask m(6, 4);
    // The slope is 1/2 along x, so the rows are trunc(x / 2 + 0.49999) = 0, 0, 1, 1, 2 for x = 0
    // to 4. A constant just under 0.5 sends exact halves down, which keeps x = 1 in row 0.
    EXPECT_EQ(paintThickLine(m.data(), m.step, 6, 4, 0, 0, 4, 2, 0, 1), 1);
    EXPECT_EQ(m.row(0), "##....");
    EXPECT_EQ(m.row(1), "..##..");
    EXPECT_EQ(m.row(2), "....#.");

    // Backwards and mostly vertical: the same rule along y, from (4, 3) up to (2, 0).
    Mask v(6, 4);
    paintThickLine(v.data(), v.step, 6, 4, 4, 3, 2, 0, 0, 1);
    // slope 2/3, offset 2; columns trunc(2/3 y + 2 + 0.49999) = 2, 3, 3, 4 for y = 0..3.
    EXPECT_EQ(v.row(0), "..#...");
    EXPECT_EQ(v.row(1), "...#..");
    EXPECT_EQ(v.row(2), "...#..");
    EXPECT_EQ(v.row(3), "....#.");
}

TEST(PaintThickLine, EqualEndPointsPaintOneDisc) {
    Mask line(12, 12), disc(12, 12);
    EXPECT_EQ(paintThickLine(line.data(), line.step, 12, 12, 5, 6, 5, 6, 3, 1), 1);
    paintDisc(disc.data(), disc.step, 12, 12, 5, 6, 3, 1);
    EXPECT_EQ(line.bytes, disc.bytes);
    // Guards against the two masks being equal only because both are empty.
    EXPECT_GT(line.count(), 1);

    Mask none(4, 4);
    // A line with a negative radius paints nothing yet still reports 1, whereas paintDisc reports
    // 0 for such a radius.
    EXPECT_EQ(paintThickLine(none.data(), none.step, 4, 4, 1, 1, 3, 2, -1, 1), 1);
    EXPECT_EQ(none.count(), 0);
}

TEST(PaintThickLine, ThickLinesAreClippedAtTheEdges) {
    // A thick line leaving the mask on both sides: every painted pixel lies in a disc around
    // one of the line's centres, and nothing outside the mask is written.
    const int W = 10, H = 8, r = 2;
    Mask m(W, H);
    paintThickLine(m.data(), m.step, W, H, -4, 1, 14, 6, r, 1);
    const float slope = 5.0f / 18.0f, offset = 1.0f - (-4.0f) * slope;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool want = false;
            // Centres outside the mask have to be included, since with radius 2 the disc at t = -2
            // still reaches column 0 and the one at t = 11 reaches column 9.
            for (int t = -4; t <= 14 && !want; ++t) {
                // The position is computed in float and widened to double only for the rounding,
                // as a different precision could move a centre to another row near a half. The
                // ends come out at rows 1 and 6.
                const int cy = int(double(slope * float(t) + offset) + 0.49999);
                want = inDisc(x, y, t, cy, r);
            }
            ASSERT_EQ(m.at(x, y) != 0, want) << x << "," << y;
        }
    EXPECT_TRUE(m.paddingClean());
}

} // namespace
