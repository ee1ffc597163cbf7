// Small orthonormal DCTs of the block-matching filters, in place on 32-bit floats:
// - dct4x4: 2-D DCT-II of a 4x4 block (16 floats, row-major); afterwards element 4v + u holds
//   vertical frequency v, horizontal frequency u, and element 0 is 4 x the block mean.
// - nDCT8x8x8 / nIDCT8x8x8: 3-D DCT-II / DCT-III of a stack of eight 8x8 blocks (512 floats,
//   slice s at 64s, row-major); afterwards element 64w + 8v + u holds frequency w across the
//   slices, v down the rows, u along the rows; element 0 is 8 sqrt(8) x the mean.
// No argument checks, no allocation and no threads: the filters call these hundreds of
// thousands of times per image from inside their own parallel loops, each on its own buffer.
#pragma once

namespace zrdct4 {
// cos(pi/8)/sqrt(2) and cos(3pi/8)/sqrt(2), rounded to float.
constexpr float kA = 0.6532815f;
constexpr float kB = 0.27059805f;
} // namespace zrdct4

// Forward 4x4 DCT in place: the 4-point transform along each row, then down each column.
inline void dct4x4(float* block) {
    using zrdct4::kA;
    using zrdct4::kB;
    for (int r = 0; r < 4; ++r) {
        float* q = block + 4 * r;
        const float a = q[0], b = q[1], c = q[2], d = q[3];
        q[0] = 0.5f * (a + b + c + d);
        q[2] = 0.5f * ((a + d) - (b + c));
        q[1] = kA * (a - d) + kB * (b - c);
        q[3] = kB * (a - d) - kA * (b - c);
    }
    for (int col = 0; col < 4; ++col) {
        float* q = block + col;
        const float a = q[0], b = q[4], c = q[8], d = q[12];
        q[0] = 0.5f * (a + b + c + d);
        q[8] = 0.5f * ((a + d) - (b + c));
        q[4] = kA * (a - d) + kB * (b - c);
        q[12] = kB * (a - d) - kA * (b - c);
    }
}

// Forward 3-D transform of a 512-float stack in place (slices first, then across the slices).
void nDCT8x8x8(float* stack);
// Inverse 3-D transform in place; nIDCT8x8x8 after nDCT8x8x8 returns the stack up to rounding.
void nIDCT8x8x8(float* stack);
