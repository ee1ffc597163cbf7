#include "DCT.h"

#include "prim_dct.h"

// Pass 1 transforms each 8x8 slice, pass 2 the eight values at each of the 64 positions across
// the slices; both passes are vectorised across lines by the compiler.
void nDCT8x8x8(float* stack) {
    prim::dct8x8FwdBlocks<8>(stack);
    prim::fdct8Lines<64, 1, 64>(stack);
}

void nIDCT8x8x8(float* stack) {
    prim::dct8x8InvBlocks<8>(stack);
    prim::idct8Lines<64, 1, 64>(stack);
}
