// What the programs that drive the engine through its C boundary share: the library loaded by
// its base name as the desktop program loads it, and photos read into the host layout.
#pragma once

#include "benchscene.h"

#include <OpenImageIO/imageio.h>
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zrbench {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

// A photo file as packed RGB of its own depth (8-bit files 8-bit, deeper ones 16-bit); grey
// files repeat their channel.
inline HostImage readPhoto(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) fail("cannot open " + path);
    const OIIO::ImageSpec spec = in->spec();
    HostImage img;
    img.width = spec.width;
    img.height = spec.height;
    img.depth = spec.format.size() > 1 ? 16 : 8;
    const int nc = spec.nchannels;
    std::vector<float> all(size_t(img.width) * img.height * nc);
    if (!in->read_image(0, 0, 0, nc, OIIO::TypeDesc::FLOAT, all.data()))
        fail("cannot read " + path);
    img.bytes.resize(img.samples() * (img.depth / 8));
    for (size_t p = 0; p < size_t(img.width) * img.height; ++p)
        for (int c = 0; c < 3; ++c)
            setSample(img, p * 3 + c, all[p * nc + std::min(c, nc - 1)] * img.peak());
    return img;
}

// The engine library: next to this program first, then the usual search path by base name.
inline void* loadEngine() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        if (void* h = dlopen((dir + "/libzriquenvar50.so").c_str(), RTLD_NOW)) return h;
    }
    if (void* h = dlopen("libzriquenvar50.so", RTLD_NOW)) return h;
    fail(std::string("cannot load image processing engine: ") + dlerror());
}

// An exported function of the loaded library, with the type of its declaration.
template <class F> F engineEntry(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    if (!f) fail(std::string("Failed to get ") + name + " function!");
    return reinterpret_cast<F>(f);
}

} // namespace zrbench
