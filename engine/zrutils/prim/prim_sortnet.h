// Min/max sorting networks for small medians: branch-free, so row loops over them vectorise.
#pragma once

namespace prim {

template <class T> inline T lo(T a, T b) {
    return a < b ? a : b;
}
template <class T> inline T hi(T a, T b) {
    return a < b ? b : a;
}

template <class T> inline void sort2(T& a, T& b) {
    const T t = lo(a, b);
    b = hi(a, b);
    a = t;
}

template <class T> inline T median3(T a, T b, T c) {
    return hi(lo(a, b), lo(hi(a, b), c));
}

// The median of five: the larger of the two pair minima and the smaller of the two pair maxima
// bracket it together with e.
template <class T> inline T median5(T a, T b, T c, T d, T e) {
    return median3(e, hi(lo(a, b), lo(c, d)), lo(hi(a, b), hi(c, d)));
}

// The 19-exchange median-of-nine network.
template <class T> inline T median9(T p0, T p1, T p2, T p3, T p4, T p5, T p6, T p7, T p8) {
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p1);
    sort2(p3, p4);
    sort2(p6, p7);
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p3);
    sort2(p5, p8);
    sort2(p4, p7);
    sort2(p3, p6);
    sort2(p1, p4);
    sort2(p2, p5);
    sort2(p4, p7);
    sort2(p4, p2);
    sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

} // namespace prim
