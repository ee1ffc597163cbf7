// Chroma shrinkage in the dual-tree complex wavelet domain: the complex coefficients of two
// chroma tiles are scaled per level and orientation by gains steered by the luma tile's own
// coefficients (and their own size), then the chroma tiles are transformed back.
#pragma once

#include "DualTreeCwt.h"
#include "zrimage.h"

// Filters cb and cr in place, luma read only; the copy size of all three tiles is cb's ROI size.
// The three tiles go through dtcwt.luma one after the other (the cb and cr transforms are not
// needed), each transform sharing its work out on the team. Returns 0; 4 (nothing changed) when
// the luma tile's size differs from the transforms', there is no luma transform or the transforms
// have more levels than the threshold curve (6); a transform's error code (nonzero) when one
// fails, in which case the chroma tile in hand and any after it are left unchanged.
int quenvarC(DualTreeCwt& dtcwt, IMG<float, 1>& luma, IMG<float, 1>& cb, IMG<float, 1>& cr,
             float cbLevel, float crLevel, float chromaCurveArg, float lumaLevel,
             float lumaCurveArg);

// The same with a second guide plane whose modulus normalises the luma-derived gain; level 0
// uses the luma gain only, every other level the larger of the luma and chroma gains. Returns 4
// when the transforms have no guide or the guide's size differs from theirs.
int quenvarC(DualTreeCwt& dtcwt, IMG<float, 1>& guide, IMG<float, 1>& luma, IMG<float, 1>& cb,
             IMG<float, 1>& cr, float cbLevel, float crLevel, float chromaCurveArg, float lumaLevel,
             float lumaCurveArg);
