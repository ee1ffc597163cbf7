/*
 * Holds the built library to a fixed list of entry points in both directions: the listed names
 * must resolve through dlsym, and the symbol table printed by nm must contain no others. The
 * remaining tests look at the control word kept from the load and call the set-up entries. They
 * share the one EngineLib of the process, so whichever test runs first triggers the load.
 */
#include "engine_lib.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace {

// The 13 exports; nothing else of the engine may be visible.
const char* const kExports[] = {"zrQuenvarQv4",   "zrQv4NoiseEst",        "zrBandingEst",
                                "zrRGBAutoLevel", "zrRGB2YCbCrAutoLevel", "PSImageICC2QImage",
                                "PSImage2QImage", "zrPreviewAutoLevel",   "zrRGB2GDbDrAutoLevel",
                                "psC1U8toU15",    "psC1U15toU8",          "zrSetupLib",
                                "setDebugTrace"};

// Takes the third field of each nm line, so "0000000000001139 T zrSetupLib" gives zrSetupLib.
// Errors are discarded and leave an empty set, which the caller must check.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    FILE* p = popen(("nm -D --defined-only " + path + " 2>/dev/null").c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name) names.insert(name);
    }
    pclose(p);
    return names;
}

TEST(Exports, EveryEntryPointResolvesByName) {
    zrtest::EngineLib& lib = zrtest::EngineLib::get();
    // In glibc a null handle is RTLD_DEFAULT, so dlsym would search the whole program instead.
    ASSERT_NE(lib.handle(), nullptr);
    for (const char* name : kExports) EXPECT_NE(lib.sym<void*>(name), nullptr) << name;
    // Loading by the base name finds the library already loaded (its soname is the base name),
    // as the program's load by base name will.
    EXPECT_EQ(dlopen(zrtest::EngineLib::kBaseName, RTLD_NOW | RTLD_NOLOAD), lib.handle());
}

TEST(Exports, NothingElseOfTheEngineIsVisible) {
    const std::set<std::string> names = definedDynamicSymbols(zrtest::EngineLib::get().path());
    ASSERT_FALSE(names.empty()) << "nm -D gave nothing";
    std::set<std::string> allowed(std::begin(kExports), std::end(kExports));
    for (const std::string& n : names) EXPECT_TRUE(allowed.count(n)) << "also exported: " << n;
    for (const char* n : kExports) EXPECT_TRUE(names.count(n)) << "not exported: " << n;
    // Pins the list itself: a name added to both kExports and the library passes the two loops but
    // fails here.
    EXPECT_EQ(names.size(), 13u);
}

TEST(Exports, LoadingSwitchesFlushToZeroAndDenormalsAreZeroOnTheLoadingThread) {
    // 0x8000 is flush-to-zero and 0x0040 denormals-are-zero; comparing with the whole mask demands
    // both. EngineLib cleared them before dlopen.
    EXPECT_EQ(zrtest::EngineLib::get().mxcsrAfterLoad() & 0x8040u, 0x8040u);
}

TEST(Exports, SetUpEntriesDoNothingAndReturnZero) {
    auto setup = ZR_ENTRY(zrSetupLib);
    auto trace = ZR_ENTRY(setDebugTrace);
    ASSERT_TRUE(setup && trace);
    for (int arg : {-1, 0, 7}) EXPECT_EQ(setup(arg), 0);
    EXPECT_EQ(trace(), 0);
}

} // namespace
