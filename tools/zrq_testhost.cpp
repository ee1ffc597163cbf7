// A stand-in for a host image editor's plug-in module. It places an image, a parameter record and
// a source profile in the three shared blocks, starts the program under the plug-in name, waits,
// and reads back the status, the parameters and the pixels.
//
// Every field is written and read at its literal offset; nothing is shared with the program's
// record declarations, so that a layout mistake on one side cannot cancel out on the other.
#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Plays the host's side of the exchange for one run of the program. The options and the photo are
// read first, then the blocks are created as files and mapped shared, filled, and if asked locked,
// all before the program is spawned with this environment. A polling loop then waits for its exit,
// lets go of a held lock at the chosen moment and kills the program at the timeout. Only after the
// process has ended are the record, guard, padding and pixels read back through the same mappings
// and printed as key=value lines.
extern char** environ;

namespace {

const char* const kUsage =
    "usage: zrq_testhost --input PHOTO --output OUT.png [--mode N] [--depth 1|2]\n"
    "                    [--program PATH] [--timeout S] [options]\n"
    "  --param KEY=VALUE     a field of the parameter record (RMD MST NRB NGD ASN AHN ACC NCB\n"
    "                        MAG MDB AAG DMD DSS); the others keep the program's defaults\n"
    "  --icc FILE            the source profile placed in the profile block (default: none)\n"
    "  --icc-size N          the record's profile size (default: the profile's size)\n"
    "  --depth-code N        the record's depth code (default: the --depth value)\n"
    "  --width N, --height N, --row-bytes N\n"
    "                        record values instead of the image's\n"
    "  --row-padding N       bytes after each pixel row, set to 0xA5 (default 4)\n"
    "  --trim-pixels N       the pixel block is N bytes shorter than the image\n"
    "  --break-guard I       guard byte I (0..15) behind the pixels becomes 0x09\n"
    "  --hold-lock param|rgb[:MS|:mapped]\n"
    "                        the host keeps that lock MS ms after the start, or with :mapped\n"
    "                        until the program has mapped the block (and so waits for the\n"
    "                        lock); the whole run without either\n"
    "  --omit param|rgb|icc  leave that block out\n"
    "  --argv0 NAME          the name the program is started under (default Brisolt_Quenvar)\n"
    "  --orvandesk           start it as PATH -orvandesk instead\n"
    "Prints what it read back, and last `status=S exit=E`.\n";

// Offsets of the parameter record (408 bytes) and of the companion record (24 bytes).
constexpr size_t kRecordBytes = 408;
// The text fills bytes 2 to 259, so the width follows directly at 260.
constexpr size_t kOffMode = 0, kOffStatus = 1, kOffText = 2, kTextBytes = 258;
constexpr size_t kOffWidth = 260, kOffHeight = 264, kOffRowBytes = 268, kOffDepth = 276;
constexpr size_t kOffIccSize = 292;
constexpr size_t kInfoBytes = 24;
// Layout of the companion record: a 64-bit size, then the 32-bit lock, recursion count and owner.
constexpr size_t kOffSize = 0, kOffLock = 8, kOffRecursion = 12, kOffOwner = 16;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardValue = 0x08;
// The fills differ from one another and from zero, so that a write into a range that should stay
// untouched shows up when it is read back.
constexpr uint8_t kUnusedFill = 0x5A;
constexpr uint8_t kPaddingFill = 0xA5;
// Printed as status=238 when nothing has overwritten the status byte.
constexpr uint8_t kStatusUnwritten = 0xEE;

// The record's unused ranges, which the program must neither read nor write.
const size_t kUnusedRanges[][2] = {{272, 4}, {280, 12}, {296, 8}};

// An integer field takes 4 bytes at its offset, any other an 8-byte double. The offsets are 8
// apart either way.
struct ParamField {
    const char* key;
    size_t offset;
    bool integer;
    double defaultValue;
};
const ParamField kParamFields[] = {
    {"RMD", 304, true, 0},  {"MST", 312, false, 0}, {"NRB", 320, false, 0}, {"NGD", 328, false, 0},
    {"ASN", 336, false, 0}, {"AHN", 344, false, 0}, {"ACC", 352, false, 0}, {"NCB", 360, false, 1},
    {"MAG", 368, false, 0}, {"MDB", 376, false, 0}, {"AAG", 384, false, 0}, {"DMD", 392, true, 0},
    {"DSS", 400, false, 20}};

// The order must match BlockIndex, since the same index selects the name, the omit flag and the
// mapped block. The companion file's name is the block's name with Info added.
const char* const kBlockNames[] = {"__brisoltQuenvar_param", "__brisoltQuenvar_rgb",
                                   "__brisoltQuenvarr_srcIcc"};
enum BlockIndex { kParam = 0, kPixels = 1, kProfile = 2 };

// For the sizes and the depth code, -1 means not given, and main then takes the value from the
// image, the profile or --depth.
struct Options {
    std::string input, output, program, iccFile, argv0 = "Brisolt_Quenvar";
    int mode = 0, depth = 1, depthCode = -1, timeoutSeconds = 60;
    long long width = -1, height = -1, rowBytes = -1, iccSize = -1;
    long long rowPadding = 4, trimPixels = 0;
    int breakGuard = -1;
    int holdLock = -1;     // block index
    long long holdMs = -1; // -1: the whole run
    bool holdUntilMapped = false;
    bool omit[3] = {false, false, false};
    bool orvandesk = false;
    std::vector<std::pair<const ParamField*, double>> params;
};

// Exits with 2, so a wrong command line can be told from a failed run, which gives 1.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "zrq_testhost: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// Reports errno, so it has to be called before anything else can change it.
[[noreturn]] void failHost(const std::string& what) {
    std::fprintf(stderr, "zrq_testhost: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Clearing errno first is needed because strtoll reports overflow only there. Text without digits
// or with anything after them, such as 12x, is refused.
long long number(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') usage(option + " takes a number");
    return v;
}

// Takes whatever strtod accepts in full, which includes inf and nan, so the record can also be
// given values that are not finite.
double realNumber(const std::string& option, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') usage(option + " takes a number");
    return v;
}

// No return is needed at the end because usage never comes back.
int blockIndex(const std::string& option, const std::string& name) {
    if (name == "param") return kParam;
    if (name == "rgb") return kPixels;
    if (name == "icc") return kProfile;
    usage(option + " takes param, rgb or icc");
}

// The two options without a value are dealt with before the check for a following argument; every
// other option consumes the next one, even when it looks like an option itself. Range checks wait
// until all arguments are read.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--orvandesk") {
            o.orvandesk = true;
            continue;
        }
        if (i + 1 >= argc) usage(a + " needs a value");
        const char* v = argv[++i];
        if (a == "--input")
            o.input = v;
        else if (a == "--output")
            o.output = v;
        else if (a == "--program")
            o.program = v;
        else if (a == "--icc")
            o.iccFile = v;
        else if (a == "--argv0")
            o.argv0 = v;
        else if (a == "--mode")
            o.mode = int(number(a, v));
        else if (a == "--depth")
            o.depth = int(number(a, v));
        else if (a == "--depth-code")
            o.depthCode = int(number(a, v));
        else if (a == "--timeout")
            o.timeoutSeconds = int(number(a, v));
        else if (a == "--width")
            o.width = number(a, v);
        else if (a == "--height")
            o.height = number(a, v);
        else if (a == "--row-bytes")
            o.rowBytes = number(a, v);
        else if (a == "--icc-size")
            o.iccSize = number(a, v);
        else if (a == "--row-padding")
            o.rowPadding = number(a, v);
        else if (a == "--trim-pixels")
            o.trimPixels = number(a, v);
        else if (a == "--break-guard")
            o.breakGuard = int(number(a, v));
        else if (a == "--omit")
            o.omit[blockIndex(a, v)] = true;
        else if (a == "--hold-lock") {
            // For rgb:250 the colon is at 3: the rest gives holdMs = 250, and cutting the string
            // at the colon leaves rgb for blockIndex. The number has to be read before the cut.
            std::string s = v;
            const size_t colon = s.find(':');
            if (colon != std::string::npos) {
                if (s.compare(colon + 1, std::string::npos, "mapped") == 0)
                    o.holdUntilMapped = true;
                else
                    o.holdMs = number(a, s.c_str() + colon + 1);
                s.resize(colon);
            }
            o.holdLock = blockIndex(a, s);
            if (o.holdLock == kProfile) usage("the profile block has no lock the program takes");
        } else if (a == "--param") {
            const std::string s = v;
            const size_t eq = s.find('=');
            if (eq == std::string::npos) usage("--param takes KEY=VALUE");
            const ParamField* field = nullptr;
            // The whole key must match, so neither RM nor RMDX finds RMD.
            for (const ParamField& f : kParamFields)
                if (s.compare(0, eq, f.key) == 0 && std::strlen(f.key) == eq) field = &f;
            if (!field) usage("unknown parameter " + s.substr(0, eq));
            const char* value = v + eq + 1;
            // Both kinds are kept as double, which holds every 32-bit integer exactly; main
            // converts back when it fills the record.
            o.params.emplace_back(field,
                                  field->integer ? double(number(a, value)) : realNumber(a, value));
        } else
            usage("unknown option " + a);
    }
    if (o.input.empty() || o.output.empty()) usage("--input and --output are required");
    // The depth also serves as the number of bytes per sample, so the size calculations rely on it
    // being 1 or 2.
    if (o.depth != 1 && o.depth != 2) usage("--depth takes 1 or 2");
    if (o.mode < 0 || o.mode > 255) usage("--mode takes 0..255");
    // Negative values pass and mean that no guard byte is changed.
    if (o.breakGuard > 15) usage("--break-guard takes 0..15");
    if (o.rowPadding < 0 || o.trimPixels < 0) usage("sizes are not negative");
    return o;
}

// The folder the program looks in, worked out here on its own: TMP, else TMPDIR, else /tmp;
// then boost_interprocess_ and USERNAME, else USER, else the numeric uid.
std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable counts the same as an empty one, so callers test only for empty.
    return v ? v : "";
}

// With TMP unset, TMPDIR=/var/tmp, USERNAME unset and USER=dev the result is
// /var/tmp/boost_interprocess_dev. A user name with a slash is passed over because it would turn
// into a further folder level.
std::string exchangeRoot() {
    std::string base = environmentValue("TMP");
    if (base.empty()) base = environmentValue("TMPDIR");
    if (base.empty()) base = "/tmp";
    std::string user = environmentValue("USERNAME");
    if (user.empty() || user.find('/') != std::string::npos) user = environmentValue("USER");
    if (user.empty() || user.find('/') != std::string::npos) user = std::to_string(getuid());
    return base + "/boost_interprocess_" + user;
}

void putBytes(uint8_t* at, const void* value, size_t n) {
    std::memcpy(at, value, n); // x86-64 is little-endian, as the records are
}
void putU32(uint8_t* at, uint32_t v) {
    putBytes(at, &v, 4);
}
void putI32(uint8_t* at, int32_t v) {
    putBytes(at, &v, 4);
}
void putU64(uint8_t* at, uint64_t v) {
    putBytes(at, &v, 8);
}
void putF64(uint8_t* at, double v) {
    putBytes(at, &v, 8);
}
// Copying the bytes out avoids reading an int through a pointer into a byte array, which the
// language does not allow in general.
int32_t getI32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
double getF64(const uint8_t* at) {
    double v;
    std::memcpy(&v, at, 8);
    return v;
}

// Holds the two shared mappings of one block. Copies refer to the same memory, and the mappings
// last until the process ends. For a block that was left out the pointers stay null, so present
// must be checked before they are used.
struct Block {
    bool present = false;
    uint8_t* data = nullptr;
    size_t dataBytes = 0; // without the guard
    uint8_t* info = nullptr;
};

// As a host makes a block: stale files go, both files are made new and filled with zeros, the
// guard follows the data, the companion record says free.
Block createBlock(const std::string& folder, const char* name, uint64_t sizeField,
                  size_t dataBytes) {
    Block b;
    const std::string dataPath = folder + "/" + name;
    const std::string infoPath = dataPath + "Info";
    // A file that is not there is fine; any other failure would make the exclusive creation below
    // fail anyway.
    for (const std::string& p : {dataPath, infoPath})
        if (unlink(p.c_str()) != 0 && errno != ENOENT) failHost("cannot remove " + p);
    // O_EXCL makes the open fail if something has appeared under the name since the unlink, so the
    // block is always a new file. O_CLOEXEC keeps the descriptors from the spawned program, which
    // has to open the blocks by name.
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const int infoFd = open(infoPath.c_str(), flags, 0600);
    const int dataFd = open(dataPath.c_str(), flags, 0600);
    if (infoFd < 0 || dataFd < 0) failHost("cannot create " + dataPath);
    // The zeros stand for a free lock and no recursion; an owner with all bits set means nobody.
    uint8_t info[kInfoBytes] = {};
    putU64(info + kOffSize, sizeField);
    putU32(info + kOffOwner, 0xFFFFFFFFu);
    // The guard also keeps the file from being empty: a block of 0 data bytes is still 16 bytes
    // long, and mmap refuses a length of 0.
    std::vector<uint8_t> data(dataBytes + kGuard, 0);
    std::memset(data.data() + dataBytes, kGuardValue, kGuard);
    // The files get their full length here, before they are mapped; touching a mapped page beyond
    // the end of its file would raise SIGBUS.
    if (pwrite(infoFd, info, kInfoBytes, 0) != ssize_t(kInfoBytes) ||
        pwrite(dataFd, data.data(), data.size(), 0) != ssize_t(data.size()))
        failHost("cannot write " + dataPath);
    b.info = static_cast<uint8_t*>(
        mmap(nullptr, kInfoBytes, PROT_READ | PROT_WRITE, MAP_SHARED, infoFd, 0));
    b.data = static_cast<uint8_t*>(
        mmap(nullptr, data.size(), PROT_READ | PROT_WRITE, MAP_SHARED, dataFd, 0));
    if (b.info == MAP_FAILED || b.data == MAP_FAILED) failHost("cannot map " + dataPath);
    // A mapping stays valid after its descriptor is closed.
    close(infoFd);
    close(dataFd);
    b.present = true;
    b.dataBytes = dataBytes;
    return b;
}

// The offsets 8, 12 and 16 are multiples of 4 in a page-aligned mapping, as the atomic operations
// need.
uint32_t* lockWord(const Block& b, size_t offset) {
    return reinterpret_cast<uint32_t*>(b.info + offset);
}

// Takes the lock by switching the word from 0 to 1 in one step, then enters this thread as owner
// with a recursion count of 1. It does not wait: a word that is not 0 ends the run.
void holdLock(const Block& b) {
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(lockWord(b, kOffLock), &expected, 1u, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
        failHost("the lock is not free");
    __atomic_store_n(lockWord(b, kOffOwner), uint32_t(gettid()), __ATOMIC_RELAXED);
    __atomic_store_n(lockWord(b, kOffRecursion), 1u, __ATOMIC_RELAXED);
}

// The lock word goes last, with release order. Whoever then sees it as 0 also sees the cleared
// owner and count, and these stores cannot overwrite what the next holder enters there.
void releaseLock(const Block& b) {
    __atomic_store_n(lockWord(b, kOffRecursion), 0u, __ATOMIC_RELAXED);
    __atomic_store_n(lockWord(b, kOffOwner), 0xFFFFFFFFu, __ATOMIC_RELAXED);
    __atomic_store_n(lockWord(b, kOffLock), 0u, __ATOMIC_RELEASE);
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint16_t> rgb; // 3 samples a pixel: 0..255 (depth 1) or 0..32768 (depth 2)
};

// Samples are asked for as 16 bits whatever the file holds, so both depths are derived from one
// scale by the rounding below. Failures end the run with 1.
Image readPhoto(const std::string& path, int depth) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        std::fprintf(stderr, "zrq_testhost: cannot read %s: %s\n", path.c_str(),
                     OIIO::geterror().c_str());
        std::exit(1);
    }
    const OIIO::ImageSpec& spec = in->spec();
    const int channels = spec.nchannels;
    std::vector<uint16_t> samples(size_t(spec.width) * size_t(spec.height) * size_t(channels));
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, samples.data())) {
        std::fprintf(stderr, "zrq_testhost: cannot read %s: %s\n", path.c_str(),
                     in->geterror().c_str());
        std::exit(1);
    }
    Image img;
    img.width = spec.width;
    img.height = spec.height;
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    for (size_t p = 0; p < size_t(img.width) * size_t(img.height); ++p)
        for (int c = 0; c < 3; ++c) {
            // Pictures with fewer than three channels repeat the first one as grey; channels after
            // the third are ignored. Full scale 65535 becomes 255 at depth 1 and 32768 at depth 2.
            // The largest product, 65535 * 32768 + 32767 = 2147483647, still fits in 32 bits.
            const uint32_t v = samples[p * size_t(channels) + size_t(channels >= 3 ? c : 0)];
            // 16-bit hosts hand over 0..32768.
            img.rgb[p * 3 + size_t(c)] =
                uint16_t(depth == 1 ? (v + 128) / 257 : (v * 32768 + 32767) / 65535);
        }
    return img;
}

// Writes width * 3 * depth bytes and leaves the padding after them as the caller filled it.
void writePixels(uint8_t* row, const uint16_t* rgb, int width, int depth) {
    for (int i = 0; i < width * 3; ++i) {
        if (depth == 1)
            row[i] = uint8_t(rgb[i]);
        else
            std::memcpy(row + 2 * i, &rgb[i], 2);
    }
}

// Reads the samples back from the mapped block with the layout main used to write them, not with
// the sizes in the record, which the options may have changed.
bool writePng(const std::string& path, const Block& pixels, const Image& img, size_t rowBytes,
              int depth) {
    std::vector<uint16_t> out(img.rgb.size(), 0);
    for (int y = 0; y < img.height; ++y)
        for (int i = 0; i < img.width * 3; ++i) {
            // With width 10, depth 2 and padding 4 a row has 64 bytes, so sample 3 of row 1 lies
            // at 64 + 6 = 70.
            const size_t at = size_t(y) * rowBytes + size_t(i) * size_t(depth);
            // A trimmed block ends before the image does; the samples it lacks stay 0, which is
            // black.
            if (at + size_t(depth) > pixels.dataBytes) continue;
            uint32_t v;
            if (depth == 1) {
                // Multiplying by 257 maps 0..255 onto 0..65535, and the conversion to 8 bits on
                // writing gives the same value back.
                v = uint32_t(pixels.data[at]) * 257;
            } else {
                uint16_t s;
                std::memcpy(&s, pixels.data + at, 2);
                // The limit keeps values above 32768 from leaving the 16-bit range. With it 32768
                // gives 65535, and 16384 gives 32768.
                v = (std::min<uint32_t>(s, 32768) * 65535 + 16384) / 32768;
            }
            out[size_t(y) * size_t(img.width) * 3 + size_t(i)] = uint16_t(v);
        }
    auto file = OIIO::ImageOutput::create(path);
    const OIIO::TypeDesc type = depth == 1 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec spec(img.width, img.height, 3, type);
    if (!file || !file->open(path, spec)) return false;
    // The samples are converted from 16 bits to the file's type on the way.
    const bool ok = file->write_image(OIIO::TypeDesc::UINT16, out.data());
    // close comes first in the expression so that it runs even when writing the pixels failed; a
    // failure of either makes the result false.
    return file->close() && ok;
}

// Swaps the last part of this executable's own path: /work/bin/zrq_testhost gives
// /work/bin/zrquenvar6. If the link cannot be read the bare name is returned, which posix_spawn
// looks up in the current folder and not along PATH.
std::string programBeside() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "zrquenvar6";
    // readlink does not add a terminating NUL, so the length has to come from its result.
    std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/') + 1) + "zrquenvar6";
}

// Whether the process has the file mapped: it has opened that block and goes on to its lock.
bool hasMapped(pid_t pid, const std::string& path) {
    // The maps file cannot be opened once the process is gone; that counts as not mapped.
    std::FILE* maps = std::fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (!maps) return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, maps)) {
        // The columns before the path contain no slash, so the first one starts the file name.
        const char* name = std::strchr(line, '/');
        // The name must end right after the path, or a longer name with the same beginning would
        // match. A space is accepted because the system adds " (deleted)" to the name of a file
        // that has been removed.
        found = name && std::strncmp(name, path.c_str(), path.size()) == 0 &&
                (name[path.size()] == '\n' || name[path.size()] == ' ');
    }
    std::fclose(maps);
    return found;
}

// True for n = 0, so an image without row padding reports its padding as intact.
bool sameBytes(const uint8_t* p, uint8_t value, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

} // namespace

// The exit code tells only whether the host's work succeeded and the program ended by itself: a
// program that reports an error or dies from a signal still gives 0, and callers must read the
// printed lines for that.
int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    const Image img = readPhoto(o.input, o.depth);
    const size_t bytesPerPixel = size_t(o.depth) * 3;
    const size_t rowBytes = size_t(img.width) * bytesPerPixel + size_t(o.rowPadding);
    const size_t imageBytes = rowBytes * size_t(img.height);
    // Trimming more bytes than the image has gives an empty block instead of wrapping round to a
    // huge size.
    const size_t pixelBlockBytes =
        imageBytes > size_t(o.trimPixels) ? imageBytes - size_t(o.trimPixels) : 0;

    std::vector<uint8_t> profileBytes;
    if (!o.iccFile.empty()) {
        std::FILE* f = std::fopen(o.iccFile.c_str(), "rb");
        if (!f) failHost("cannot read " + o.iccFile);
        // An int is needed to tell EOF from a profile byte of 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) profileBytes.push_back(uint8_t(c));
        std::fclose(f);
    }

    const std::string root = exchangeRoot();
    const std::string folder = root + "/Brisolt_IPC";
    // mkdir creates one level at a time, so the root must come before the folder inside it.
    // Folders left from earlier runs are used again.
    for (const std::string& dir : {root, folder})
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) failHost("cannot create " + dir);

    Block blocks[3];
    for (int b = 0; b < 3; ++b) {
        // Files from an earlier run are removed as well, or the program could still find the block
        // that is meant to be missing.
        if (o.omit[b]) {
            for (const char* suffix : {"", "Info"})
                unlink((folder + "/" + kBlockNames[b] + suffix).c_str());
            continue;
        }
        // The parameter block's size field is 1, while the other two give their length in bytes,
        // without the guard.
        if (b == kParam) blocks[b] = createBlock(folder, kBlockNames[b], 1, kRecordBytes);
        if (b == kPixels)
            blocks[b] = createBlock(folder, kBlockNames[b], pixelBlockBytes, pixelBlockBytes);
        if (b == kProfile)
            blocks[b] =
                createBlock(folder, kBlockNames[b], profileBytes.size(), profileBytes.size());
    }

    const Block& param = blocks[kParam];
    const Block& pixels = blocks[kPixels];
    if (param.present) {
        uint8_t* r = param.data;
        r[kOffMode] = uint8_t(o.mode);
        r[kOffStatus] = kStatusUnwritten;
        std::memset(r + kOffText, 'X', kTextBytes); // no NUL: the program must write one
        for (const auto& range : kUnusedRanges) std::memset(r + range[0], kUnusedFill, range[1]);
        // These options change only what the record claims; the pixels are always laid out by the
        // image's real size and rowBytes.
        putI32(r + kOffWidth, int32_t(o.width >= 0 ? o.width : img.width));
        putI32(r + kOffHeight, int32_t(o.height >= 0 ? o.height : img.height));
        putI32(r + kOffRowBytes, int32_t(o.rowBytes >= 0 ? o.rowBytes : (long long)rowBytes));
        putI32(r + kOffDepth, o.depthCode >= 0 ? o.depthCode : o.depth);
        putI32(r + kOffIccSize,
               int32_t(o.iccSize >= 0 ? o.iccSize : (long long)profileBytes.size()));
        for (const ParamField& f : kParamFields) {
            if (f.integer)
                putI32(r + f.offset, int32_t(f.defaultValue));
            else
                putF64(r + f.offset, f.defaultValue);
        }
        // Written after the defaults and in the order given, so the last --param for a key wins.
        for (const auto& kv : o.params) {
            if (kv.first->integer)
                putI32(r + kv.first->offset, int32_t(kv.second));
            else
                putF64(r + kv.first->offset, kv.second);
        }
    }
    if (pixels.present) {
        // One buffer serves all rows: writePixels replaces the samples each time and the padding
        // bytes at the end keep their fill.
        std::vector<uint8_t> row(rowBytes, kPaddingFill);
        for (int y = 0; y < img.height; ++y) {
            writePixels(row.data(), img.rgb.data() + size_t(y) * size_t(img.width) * 3, img.width,
                        o.depth);
            // In a trimmed block the row that crosses the end is copied in part and the rows after
            // it not at all.
            const size_t at = size_t(y) * rowBytes;
            if (at < pixels.dataBytes)
                std::memcpy(pixels.data + at, row.data(),
                            std::min(rowBytes, pixels.dataBytes - at));
        }
        // The guard starts directly behind the data, so index 0 is the first byte after it.
        if (o.breakGuard >= 0) pixels.data[pixels.dataBytes + size_t(o.breakGuard)] = 0x09;
    }
    if (blocks[kProfile].present && !profileBytes.empty())
        std::memcpy(blocks[kProfile].data, profileBytes.data(), profileBytes.size());

    // The lock is taken before the program starts, so the program cannot get to it first. Holding
    // a block that was left out has no effect.
    const bool holding = o.holdLock >= 0 && blocks[o.holdLock].present;
    if (holding) holdLock(blocks[o.holdLock]);

    const std::string program = o.program.empty() ? programBeside() : o.program;
    std::vector<std::string> args{o.orvandesk ? program : o.argv0};
    if (o.orvandesk) args.push_back("-orvandesk");
    std::vector<char*> argvChild;
    // The pointers refer to the strings inside args, which must not grow or change from here until
    // the spawn.
    for (std::string& a : args) argvChild.push_back(a.data());
    argvChild.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), nullptr, nullptr, argvChild.data(), environ);
    if (spawned != 0) {
        // posix_spawn returns its error code and need not set errno, which failHost prints.
        errno = spawned;
        failHost("cannot start " + program);
    }

    // The system names mapped files by their resolved paths.
    char resolved[PATH_MAX];
    // Resolved now, while the folder exists; if that fails the unresolved path is used for the
    // comparison.
    const std::string mappedFolder = realpath(folder.c_str(), resolved) ? resolved : folder;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Starts as true when nothing is held, so the loop never uses holdLock while it is -1.
    bool released = !holding;
    int waitStatus = 0;
    bool finished = false;
    for (;;) {
        // WNOHANG returns at once, so the loop can also watch the lock and the timeout, about
        // every 10 ms.
        const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
            finished = true;
            break;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Without a time and without :mapped neither condition can come true, and the lock stays
        // held until the loop has ended.
        if (!released &&
            ((o.holdMs >= 0 && elapsed >= o.holdMs) ||
             (o.holdUntilMapped &&
              hasMapped(pid, mappedFolder + "/" + kBlockNames[o.holdLock] + "Info")))) {
            releaseLock(blocks[o.holdLock]);
            released = true;
        }
        if (elapsed >= (long long)o.timeoutSeconds * 1000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!finished) {
        // After SIGKILL the wait without WNOHANG returns only when the process is gone, so it can
        // no longer change the blocks while they are read.
        kill(pid, SIGKILL);
        waitpid(pid, &waitStatus, 0);
    }
    // Done before the locks are printed, so a 1 in that line does not come from the host's own
    // hold.
    if (!released) releaseLock(blocks[o.holdLock]);

    int status = -1;
    if (param.present) {
        const uint8_t* r = param.data;
        // The mappings keep the contents readable even if the files have been removed by now.
        status = r[kOffStatus];
        // The search stays within the 258 text bytes. Without a NUL there, printing the text as a
        // string would run on into the fields behind it.
        const void* nul = std::memchr(r + kOffText, 0, kTextBytes);
        if (status == 2) {
            if (nul)
                std::printf("error=%s\n", reinterpret_cast<const char*>(r + kOffText));
            else
                std::printf("error-unterminated\n");
        }
        std::printf("params=");
        for (const ParamField& f : kParamFields) {
            if (f.integer)
                std::printf("%s:%d ", f.key, getI32(r + f.offset));
            else
                std::printf("%s:%.17g ", f.key, getF64(r + f.offset));
        }
        std::printf("\n");
        bool unusedIntact = true;
        for (const auto& range : kUnusedRanges)
            unusedIntact = unusedIntact && sameBytes(r + range[0], kUnusedFill, range[1]);
        std::printf("record-unused=%s\n", unusedIntact ? "intact" : "changed");
    }
    std::printf("locks=");
    // Only the first two blocks are listed, since the profile block's lock is not part of the
    // test.
    for (int b = 0; b < 2; ++b)
        if (blocks[b].present)
            std::printf("%s:%u ", b == kParam ? "param" : "rgb",
                        __atomic_load_n(lockWord(blocks[b], kOffLock), __ATOMIC_ACQUIRE));
    std::printf("\n");
    if (pixels.present) {
        // With --break-guard this says broken even if the program left the guard alone, because
        // the changed byte is still there.
        std::printf("guard=%s\n", sameBytes(pixels.data + pixels.dataBytes, kGuardValue, kGuard)
                                      ? "intact"
                                      : "broken");
        bool paddingIntact = true;
        for (int y = 0; y < img.height; ++y) {
            // The padding begins after the last sample of the row; in a trimmed block only the
            // part before the end of the data is compared.
            const size_t at = size_t(y) * rowBytes + size_t(img.width) * bytesPerPixel;
            if (at < pixels.dataBytes)
                paddingIntact = paddingIntact &&
                                sameBytes(pixels.data + at, kPaddingFill,
                                          std::min(size_t(o.rowPadding), pixels.dataBytes - at));
        }
        std::printf("padding=%s\n", paddingIntact ? "intact" : "changed");
        if (!writePng(o.output, pixels, img, rowBytes, o.depth)) {
            std::fprintf(stderr, "zrq_testhost: cannot write %s\n", o.output.c_str());
            return 1;
        }
    }
    // Looks for all six names, including blocks that were left out, and lstat counts a symbolic
    // link as a file too. One remaining name is enough for left.
    int left = 0;
    for (const char* name : kBlockNames)
        for (const char* suffix : {"", "Info"}) {
            struct stat st;
            if (lstat((folder + "/" + name + suffix).c_str(), &st) == 0) ++left;
        }
    std::printf("files=%s\n", left == 0 ? "removed" : "left");

    // The status is -1 when the parameter block was left out. A program that returns 0 after
    // writing status 1 gives status=1 exit=0.
    if (!finished)
        std::printf("status=%d exit=timeout\n", status);
    else if (WIFSIGNALED(waitStatus))
        std::printf("status=%d exit=signal%d\n", status, WTERMSIG(waitStatus));
    else
        std::printf("status=%d exit=%d\n", status, WEXITSTATUS(waitStatus));
    return finished ? 0 : 1;
}
