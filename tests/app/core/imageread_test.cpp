// Reading image files into the working image and the engine layout: sample layouts, orientation,
// embedded profiles, and the files the reader refuses. Fixtures are written at test time.
#include "colourmanagement.h"
#include "filenames.h"
#include "imagefixtures.h"
#include "imagememory.h"
#include "imageread.h"
#include "imagewrite.h"
#include "testprofiles.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <OpenImageIO/imageio.h>
#include <lcms2.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace zrqtest;

namespace {

// The working sample a file sample becomes without a profile: sRGB to sRGB is exact.
uint16_t workingSample(double v, OIIO::TypeDesc type) {
    // Multiplying by 257 repeats the byte in both halves of the 16-bit sample, so the ends meet
    // exactly: 0 stays 0, 1 becomes 257 and 255 becomes 65535.
    if (type == OIIO::TypeDesc::UINT8) return uint16_t(v * 257);
    if (type == OIIO::TypeDesc::UINT16) return uint16_t(v);
    // Float samples are clamped before scaling, so values outside 0..1 become black or full white
    // instead of wrapping in the cast. 0.5 gives 32767.5, which lround takes up to 32768.
    return uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

// Where a viewer sees stored pixel (sx, sy) for an EXIF orientation: the display pixel (x, y)
// of a W x H stored image shows stored pixel ...
QPoint storedPixelShownAt(int o, int x, int y, int W, int H) {
    // Orientations 5 to 8 also swap the axes, so x then runs over 0..H-1 and y over 0..W-1. With o
    // = 6 and a stored 3 x 2 image, display pixel (0, 0) gives (0, 1), the bottom left of the
    // stored image. The default takes 1 and the out-of-range values 0 and 9, which leave the image
    // as stored.
    switch (o) {
    case 2:
        return {W - 1 - x, y};
    case 3:
        return {W - 1 - x, H - 1 - y};
    case 4:
        return {x, H - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, H - 1 - x};
    case 7:
        return {W - 1 - y, H - 1 - x};
    case 8:
        return {W - 1 - y, x};
    default:
        return {x, y};
    }
}

// Reads one sample of a 16-bit image with four interleaved channels. Neither the type nor the
// bounds are checked here, so callers compare type and size first. Channel 3 is alpha.
uint16_t at(const cv::Mat& m, int x, int y, int c) {
    return m.ptr<uint16_t>(y)[4 * x + c];
}

// Runs `read` where file permissions hold: tests run as root in CI, so there in a child that has
// given up root's rights.
QString withoutRootRights(const std::function<QString()>& read) {
    if (::geteuid() != 0) return read();
    // The group goes first: once the user id is given up, the process no longer has the right to
    // change its group. The result travels as a QString, so whatever a caller wants to check
    // afterwards must be put into that text.
    return zrqtest::inChild([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }, read);
}

// Runs `read` in a child whose address space may grow by `headroom` bytes only, so that a reader
// allocating for a declared size fails there. Under the address sanitizer, whose shadow memory
// needs the whole address space, it runs here without a limit.
QString withAddressSpaceLimit(uint64_t headroom, const std::function<QString()>& read) {
#ifdef __SANITIZE_ADDRESS__
    (void)headroom;
    return read();
#else
    return zrqtest::inChild(
        [headroom] {
            // The line has the form "VmSize:   123456 kB". Seven characters of label are cut off,
            // the run of blanks is collapsed, and the first word is the figure in kB. If the line
            // is missing, vmKb stays 0.
            uint64_t vmKb = 0;
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("VmSize:"))
                        vmKb = line.mid(7).simplified().split(' ').value(0).toULongLong();
            // RLIMIT_AS counts everything the process has mapped already, so the limit is the
            // present size plus the headroom. The headroom alone could lie below what is in use
            // and make even small allocations fail.
            const rlim_t bytes = rlim_t(vmKb * 1024 + headroom);
            const rlimit limit{bytes, bytes};
            // Without a VmSize figure the limit would mean nothing, so the setup reports failure
            // rather than running the reader under it.
            return vmKb > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
        },
        read);
#endif
}

// What the load-failure box would say for the file, after loading it over `loaded`.
QString loadMessage(const QString& path, EngineImage& loaded) {
    // The failure is filled in by the load and only turned into text when the load returns false.
    // The word "loaded" stands for success, so a test can compare one string for both outcomes.
    ReadFailure failure;
    if (loadImageFile(path, loaded, &failure)) return QStringLiteral("loaded");
    return loadFailureMessage(failure);
}

// The 64-bit type matters for the products built from it: 1024 * 1024 * kGiB is 2^50, far beyond
// 32 bits.
constexpr uint64_t kGiB = uint64_t(1) << 30;

} // namespace

// Qt Test keeps its table cells as variants, so the type has to be known to Qt's meta-type system
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(OIIO::TypeDesc)

class ImageReadTest : public QObject {
    Q_OBJECT
private slots:
    void layouts_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("channels");
        QTest::addColumn<OIIO::TypeDesc>("type");
        QTest::addColumn<int>("tile");
        // The tolerance is in 16-bit units and applies to the colour samples only; alpha is
        // compared exactly for every row.
        QTest::addColumn<int>("tolerance");
        const OIIO::TypeDesc u8 = OIIO::TypeDesc::UINT8, u16 = OIIO::TypeDesc::UINT16,
                             f32 = OIIO::TypeDesc::FLOAT;
        QTest::newRow("png grey 8") << "png" << 1 << u8 << 0 << 0;
        QTest::newRow("png grey 16") << "png" << 1 << u16 << 0 << 0;
        QTest::newRow("png grey+alpha 8") << "png" << 2 << u8 << 0 << 0;
        QTest::newRow("png grey+alpha 16") << "png" << 2 << u16 << 0 << 0;
        QTest::newRow("png rgb 8") << "png" << 3 << u8 << 0 << 0;
        QTest::newRow("png rgb 16") << "png" << 3 << u16 << 0 << 0;
        QTest::newRow("png rgba 8") << "png" << 4 << u8 << 0 << 0;
        QTest::newRow("png rgba 16") << "png" << 4 << u16 << 0 << 0;
        QTest::newRow("tif rgb 8") << "tif" << 3 << u8 << 0 << 0;
        QTest::newRow("tif rgba 16") << "tif" << 4 << u16 << 0 << 0;
        QTest::newRow("tif rgb 16 tiled") << "tif" << 3 << u16 << 16 << 0;
        QTest::newRow("tif grey 8 tiled") << "tif" << 1 << u8 << 16 << 0;
        QTest::newRow("tif rgb float") << "tif" << 3 << f32 << 0 << 0;
        QTest::newRow("tif rgba float") << "tif" << 4 << f32 << 0 << 0;
        // JPEG is lossy, so its rows allow a difference of eight 8-bit steps for colour (8 * 257 =
        // 2056) and four for grey. The lossless rows above must match to the last bit.
        QTest::newRow("jpg rgb") << "jpg" << 3 << u8 << 0 << 8 * 257;
        QTest::newRow("jpg grey") << "jpg" << 1 << u8 << 0 << 4 * 257;
    }

    // Every layout arrives as 16-bit RGBA: grey spread to R, G and B, alpha kept (colour under
    // zero alpha too) or opaque, samples wider than 16 bits as 16-bit; then the engine layout.
    void layouts() {
        QFETCH(QString, suffix);
        QFETCH(int, channels);
        QFETCH(OIIO::TypeDesc, type);
        QFETCH(int, tile);
        QFETCH(int, tolerance);
        // At 21 x 17 with tiles of 16, the tiled rows need 2 x 2 tiles, of which the right column
        // holds only 5 pixels across and the bottom row only one line. Partly filled tiles are
        // thereby covered too.
        const int w = 21, h = 17; // odd sizes, more than one tile
        const double top = type == OIIO::TypeDesc::UINT8    ? 255
                           : type == OIIO::TypeDesc::UINT16 ? 65535
                                                            : 1;
        const bool jpeg = suffix == "jpg";
        // Samples are interleaved in file order, on the file's own scale: 0..255, 0..65535 or
        // 0..1. The same vector is written to the file and later serves as the expectation.
        std::vector<double> v(size_t(w) * h * channels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    // JPEG: smooth content, so that only its compression error remains
                    double f = jpeg ? (x + y) / double(w + h) * 0.8 + 0.1
                                    : std::fmod(0.013 * (x * 7 + y * 13 + c * 29) + 0.05, 1.0);
                    if (c == 1 && channels == 2 && x == 0) f = 0; // transparent, grey kept
                    if (c == 3 && x == 0) f = 0;                  // transparent, colour kept
                    // The values are rounded to what the file can hold exactly, so that the
                    // comparison needs no allowance for storage. Multiples of 1/4096 are exact in
                    // a 32-bit float. At pixel (0, 0), channel 0 of an 8-bit PNG, f = 0.05 gives
                    // 12.75, stored as 13 and expected as 13 * 257 = 3341.
                    v[(size_t(y) * w + x) * channels + c] = type == OIIO::TypeDesc::FLOAT
                                                                ? std::round(f * 4096) / 4096
                                                                : std::round(f * top);
                }
        const QString path = writeImage("layout." + suffix, w, h, channels, type, v, {}, tile);

        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(path.toStdString(), image, spec));
        QCOMPARE(image.type(), CV_16UC4);
        QCOMPARE(image.cols, w);
        QCOMPARE(image.rows, h);
        const bool hasAlpha = channels == 2 || channels == 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double* s = &v[(size_t(y) * w + x) * channels];
                for (int c = 0; c < 3; ++c) {
                    // With one or two channels the expected R, G and B all come from sample 0, the
                    // grey. Sample 1 of a two-channel file is alpha and must not turn up as green.
                    const uint16_t want = workingSample(s[channels < 3 ? 0 : c], type);
                    if (std::abs(at(image, x, y, c) - want) > tolerance)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 channel %3: %4, want %5")
                                             .arg(x)
                                             .arg(y)
                                             .arg(c)
                                             .arg(at(image, x, y, c))
                                             .arg(want)));
                }
                // Alpha is the last sample of a two- or four-channel file. Files without it must
                // come out fully opaque, at 65535 and not at the zero that an unfilled channel
                // would hold.
                const uint16_t alpha = hasAlpha ? workingSample(s[channels - 1], type) : 65535;
                QCOMPARE(at(image, x, y, 3), alpha);
            }

        // The same file is loaded a second time through loadImageFile, and the working image read
        // above serves as its reference. An error in the conversion to the engine layout thus
        // shows up apart from an error in reading.
        EngineImage e;
        QVERIFY(loadImageFile(path, e));
        QCOMPARE(e.pixelType, 3);
        QCOMPARE(e.rowBytes, engineRowBytes(w));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are found through rowBytes, not through the width: 21 pixels take 126 bytes
                // of samples, and the row is longer than that. The colour plane has three samples
                // per pixel, and alpha lies in a plane of its own with its own row length.
                const auto* px = reinterpret_cast<const uint16_t*>(e.pixels.get() + y * e.rowBytes);
                const auto* a =
                    reinterpret_cast<const uint16_t*>(e.alphaPlane.get() + y * e.alphaRowBytes);
                // Colour is halved in the engine layout, so 65535 arrives as 32767, while alpha
                // keeps its full 16 bits.
                for (int c = 0; c < 3; ++c)
                    QCOMPARE(px[3 * x + c], uint16_t(at(image, x, y, c) >> 1));
                QCOMPARE(a[x], at(image, x, y, 3));
            }
    }

    void orientation_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("o");
        for (int o = 1; o <= 8; ++o)
            QTest::newRow(qPrintable(QStringLiteral("tif %1").arg(o))) << "tif" << o;
        // TIFF keeps no orientation outside 1..8; JPEG's Exif block does.
        for (int o : {0, 1, 3, 6, 8, 9})
            QTest::newRow(qPrintable(QStringLiteral("jpg %1").arg(o))) << "jpg" << o;
    }

    // The working image is what a viewer sees; the description keeps the stored size and tag.
    void orientation() {
        QFETCH(QString, suffix);
        QFETCH(int, o);
        const bool jpeg = suffix == "jpg";
        // TIFF: every pixel distinct. JPEG: flat grey 8 x 8 blocks, which it keeps nearly exact.
        const int W = jpeg ? 24 : 3, H = jpeg ? 16 : 2, block = jpeg ? 8 : 1;
        const double levels[] = {20, 60, 100, 140, 180, 220};
        std::vector<double> v(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Numbers the fields row by row. In the JPEG, pixel (17, 9) lies in block 1 *
                    // 3 + 2 = 5 and gets level 220.
                    const int b = (y / block) * (W / block) + x / block;
                    // All three JPEG channels share one level, so there is no colour detail to
                    // lose in compression. In the TIFF each channel differs too: the last pixel
                    // holds 55, 56 and 57, which would expose swapped channels as well as
                    // misplaced pixels.
                    v[(size_t(y) * W + x) * 3 + c] = jpeg ? levels[b] : 10 * (y * W + x) + 5 + c;
                }
        const QString path =
            writeImage("oriented." + suffix, W, H, 3, OIIO::TypeDesc::UINT8, v, orientationTag(o));
        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(path.toStdString(), image, spec));
        // Only 5 to 8 exchange width and height. The upper bound keeps 9 out, which counts as not
        // turned.
        const bool turned = o >= 5 && o <= 8;
        QCOMPARE(image.cols, turned ? H : W);
        QCOMPARE(image.rows, turned ? W : H);
        QCOMPARE(spec.width, W);
        QCOMPARE(spec.height, H);
        // The fallback 1 is what a missing tag reads as; for every other value of o the tag must
        // really be present in the description.
        QCOMPARE(spec.get_int_attribute("Orientation", 1), o);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const QPoint s = storedPixelShownAt(o, x, y, W, H);
                for (int c = 0; c < 3; ++c) {
                    const int want = int(v[(size_t(s.y()) * W + s.x()) * 3 + c] * 257);
                    // JPEG may be off by three 8-bit steps (771). The levels lie 40 steps apart,
                    // so a pixel taken from the wrong block cannot pass within that allowance.
                    if (std::abs(at(image, x, y, c) - want) > (jpeg ? 3 * 257 : 0))
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3, want %4 (stored %5,%6)")
                                             .arg(x)
                                             .arg(y)
                                             .arg(at(image, x, y, c))
                                             .arg(want)
                                             .arg(s.x())
                                             .arg(s.y())));
                }
            }
    }

    // An embedded wide-gamut profile is converted into the working space as Little CMS does it.
    void embeddedWideGamutProfile() {
        cmsHPROFILE wide = wideGamutProfile();
        // The profile handle stays open after its bytes are taken, because the reference transform
        // below is built from the same profile. It is closed only when that transform has run.
        const QByteArray icc = profileBytes(wide);
        const int w = 6, h = 2;
        std::vector<double> v;
        // For i = 0..11 red falls from 65535 to 10535 and green rises from 0 to 44000, with blue
        // fixed at 30000. All values stay within 16 bits and are whole, so the later copy into
        // uint16_t loses nothing.
        for (int i = 0; i < w * h; ++i) v.insert(v.end(), {65535.0 - i * 5000, i * 4000.0, 30000});
        const QString path = writeImage("wide.tif", w, h, 3, OIIO::TypeDesc::UINT16, v, embed(icc));
        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(path.toStdString(), image, spec));

        std::vector<uint16_t> in(v.begin(), v.end()), want(in.size());
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // This reference conversion uses the perceptual intent and no flags. The reader's result
        // is held to it, so a change of intent there must be matched here.
        cmsHTRANSFORM t =
            cmsCreateTransform(wide, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
        cmsDoTransform(t, in.data(), want.data(), cmsUInt32Number(w * h));
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        cmsCloseProfile(wide);
        bool differs = false;
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) {
                // One unit of 65535 is allowed for rounding on the way through the reader.
                QVERIFY(std::abs(at(image, i % w, i / w, c) - want[3 * i + c]) <= 1);
                // Checks the fixture rather than the reader: at least one sample must move by more
                // than 1000, otherwise a reader that ignored the profile could pass as well.
                differs |= std::abs(int(want[3 * i + c]) - int(in[3 * i + c])) > 1000;
            }
        QVERIFY2(differs, "the profile must matter for this fixture");
    }

    // A grey file that carries a grey profile is converted from that profile, not refused.
    void greyFileWithGreyProfile() {
        cmsHPROFILE grey = greyProfile();
        const std::vector<double> v{0, 64, 128, 200, 255};
        const QString path =
            writeImage("grey.png", 5, 1, 1, OIIO::TypeDesc::UINT8, v, embed(profileBytes(grey)));
        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(path.toStdString(), image, spec));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // The reference goes from one 8-bit grey sample straight to three 16-bit colour samples,
        // so Little CMS does both the spreading to RGB and the widening. Five pixels in give the
        // fifteen samples of want.
        cmsHTRANSFORM t =
            cmsCreateTransform(grey, TYPE_GRAY_8, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
        const uint8_t in[5] = {0, 64, 128, 200, 255};
        uint16_t want[15];
        cmsDoTransform(t, in, want, 5);
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        cmsCloseProfile(grey);
        for (int x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c)
                QVERIFY(std::abs(at(image, x, 0, c) - want[3 * x + c]) <= 1);
            QCOMPARE(at(image, x, 0, 3), uint16_t(65535));
        }
        // 128 * 257 = 32896 is what the middle grey would become if the profile were ignored.
        QVERIFY(at(image, 2, 0, 0) != 128 * 257); // gamma 1.8 is not sRGB
    }

    // Files the reader cannot take, each with the cause the load-failure box names; the image
    // already loaded stays as it was.
    void loadFailures_data() {
        // The kind picks the fixture that loadFailures builds and is also part of most file names.
        // A new row needs a matching branch there, unless a path to a file that does not exist is
        // what it wants.
        QTest::addColumn<QString>("kind");
        // Held as an int because the cause comes back from the attempt as a number written into
        // text.
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("message"); // the box's first line, or its start ("...")
        QTest::addColumn<QString>("line");    // standard error's line, up to the path
        const QString because = "This image failed to load because ";
        const QString damaged = because + "the file is damaged or incomplete.";
        const QString pixels = "Could not read pixels from ";
        const QString noInput = "Could not create an Image Input for ";
        QTest::newRow("missing file")
            << "missing" << int(ReadFailure::Unreadable)
            << because + "the file cannot be read (No such file or directory)." << pixels;
        QTest::newRow("a folder named photo.jpg")
            << "folder" << int(ReadFailure::Unreadable)
            << because + "the file cannot be read (not a regular file)." << pixels;
        QTest::newRow("a file the user may not read")
            << "unreadable" << int(ReadFailure::Unreadable)
            << because + "the file cannot be read (Permission denied)." << pixels;
        // An empty file counts as damaged, not as "not an image", and the box adds the reason in
        // brackets.
        QTest::newRow("empty file")
            << "empty" << int(ReadFailure::Damaged)
            << because + "the file is damaged or incomplete (it is empty)." << pixels;
        QTest::newRow("text named photo.jpg")
            << "text" << int(ReadFailure::NotAnImage) << because + "the file is not an image file."
            << noInput;
        QTest::newRow("a format the program does not read")
            << "jpegxl" << int(ReadFailure::UnsupportedFormat)
            << "This image failed to load due to unsupported format." << noInput;
        QTest::newRow("JPEG header broken off")
            << "jpg-header" << int(ReadFailure::Damaged) << damaged << noInput;
        QTest::newRow("JPEG cut short") << "jpg" << int(ReadFailure::Damaged) << damaged << pixels;
        QTest::newRow("PNG cut short") << "png" << int(ReadFailure::Damaged) << damaged << pixels;
        QTest::newRow("TIFF cut short") << "tif" << int(ReadFailure::Damaged) << damaged << pixels;
        QTest::newRow("corrupt embedded profile")
            << "badprofile" << int(ReadFailure::Damaged)
            << because + "the file is damaged or incomplete (its colour profile)."
            << "Could not do color conversion because of ";
        QTest::newRow("five-channel TIFF")
            << "five" << int(ReadFailure::Layout)
            << because + "the program does not read its layout (5 channels)." << pixels;
        // The message ends in "...", so only its start is compared, and the amount of memory
        // needed is left open.
        QTest::newRow("larger than the memory available")
            << "huge" << int(ReadFailure::TooLarge)
            << because +
                   "it is too large for this computer's memory: 200000 x 200000 pixels need ..."
            << pixels;
    }

    void loadFailures() {
        QFETCH(QString, kind);
        QFETCH(int, cause);
        QFETCH(QString, message);
        QFETCH(QString, line);
        EngineImage loaded;
        QVERIFY(loadImageFile(
            writeImage("good.png", 4, 3, 3, OIIO::TypeDesc::UINT8, std::vector<double>(36, 100)),
            loaded));
        // The address of the pixels is kept so that the end of the test can tell whether the
        // failed load replaced the picture.
        const uint8_t* before = loaded.pixels.get();
        // A fixed 8 GiB without swap makes the "huge" row independent of the machine that runs the
        // test. 200000 x 200000 pixels at 8 bytes each are 320 billion bytes, far above it.
        setMemoryFiguresQuery([] { return MemoryFigures{8 * kGiB, 0}; });

        // The default path already serves "missing", for which nothing is written, and names the
        // file or folder made for "folder", "empty" and "text". The other branches replace it with
        // the path of their own fixture.
        QString path = fixturePath(kind + ".jpg");
        if (kind == "folder") {
            QDir().mkpath(path);
        } else if (kind == "unreadable") {
            path = writeTestPhoto("private.jpg");
            // Taking away all permissions does not stop root from reading, which is why this kind
            // goes through withoutRootRights below.
            QFile::setPermissions(path, QFileDevice::Permissions());
        } else if (kind == "empty") {
            writeBytes(kind + ".jpg", QByteArray());
        } else if (kind == "text") {
            writeBytes(kind + ".jpg", "this is not an image\n");
        } else if (kind == "jpegxl") {
            path = writeBytes("photo.jxl", QByteArray::fromHex("ff0afa7f01") + QByteArray(64, 'x'));
        } else if (kind == "jpg-header") {
            // Only 0.05 is passed here against 0.6 for the cuts below, so the break falls in the
            // header. The two cases differ in the expected line on standard error: no input could
            // be created here, while there the pixels could not be read.
            path = writeCutShort(writeTestPhoto("whole.jpg", 64, 48), kind + ".jpg", 0.05);
        } else if (kind == "jpg" || kind == "png" || kind == "tif") {
            path = writeCutShort(writeTestPhoto("whole." + kind, 256, 192), "cut." + kind, 0.6);
        } else if (kind == "badprofile") {
            // These 600 equal bytes are no profile, while the pixels of the file are whole. The
            // failure must therefore be put down to the colour profile.
            QByteArray junk(600, '\x11');
            path = writeImage("badprofile.tif", 4, 3, 3, OIIO::TypeDesc::UINT8,
                              std::vector<double>(36, 9), embed(junk));
        } else if (kind == "five") {
            path =
                writeImage("five.tif", 4, 3, 5, OIIO::TypeDesc::UINT8, std::vector<double>(60, 9));
        } else if (kind == "huge") {
            path = writeDeclaredSize("huge.png", 200000, 200000);
        }

        // The cause and the box's line, from this process or from one without root's rights.
        const auto attempt = [&] {
            // Cause and message are joined as "cause|message" because the attempt may run in a
            // child, which hands back only a string. A ReadFailure filled in there would not reach
            // this process.
            ReadFailure f;
            if (loadImageFile(path, loaded, &f)) return QStringLiteral("loaded");
            return QString::number(f.cause) + QLatin1Char('|') + loadFailureMessage(f);
        };
        // The capture starts after the fixtures are written and ends straight after the attempt,
        // so the log covers the attempt alone.
        zrqtest::StderrCapture err;
        const QString said = kind == "unreadable" ? withoutRootRights(attempt) : attempt();
        const QByteArray log = err.take();
        // The query is reset before the first comparison, because a failing QCOMPARE returns from
        // the function at once and would leave the false figures in place for later tests.
        setMemoryFiguresQuery({});
        QCOMPARE(said.section('|', 0, 0).toInt(), cause);
        // Takes everything after the first bar, so a bar inside the message itself would be kept.
        const QString text = said.section('|', 1);
        if (message.endsWith("..."))
            QVERIFY2(text.startsWith(message.chopped(3)), qPrintable(text));
        else
            QCOMPARE(text, message);
        // The path stands apart from the words before and the error after it.
        const QByteArray expected =
            line.startsWith("Could not do") ? line.toUtf8() : (line + path + ", error = ").toUtf8();
        // For the profile row only the opening words are checked. Every other row must show the
        // full path followed by ", error = ".
        QVERIFY2(log.contains(expected), log.constData());
        QCOMPARE(loaded.pixels.get(), before);
        QCOMPARE(loaded.width, 4);
    }

    // Tiny files declaring 65000 x 65000 pixels are refused from their header: under an address
    // space that could not hold their pixels, the refusal names the size and the memory needed.
    void declaredHugeRefusedFromTheHeader_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("TIFF") << "tif";
        QTest::newRow("JPEG") << "jpg";
        QTest::newRow("PNG") << "png";
    }

    void declaredHugeRefusedFromTheHeader() {
        QFETCH(QString, suffix);
        const QString path = writeDeclaredSize("huge." + suffix, 65000, 65000);
        // Shows that the file cannot contain the pixels it declares, so the size in the message
        // has to come from its header.
        QVERIFY(QFileInfo(path).size() < 4096);
        // 65000 x 65000 pixels at 8 bytes each are 33.8 billion bytes, about 31.5 GiB, so the
        // samples alone exceed the 16 GiB given here.
        setMemoryFiguresQuery([] { return MemoryFigures{16 * kGiB, 0}; });
        // The image is created inside the function, since it may run in a child process. With only
        // 1 GiB of room to grow, a reader that allocated the pixels before checking would fail
        // with something other than the expected text.
        const QString said = withAddressSpaceLimit(kGiB, [&] {
            EngineImage loaded;
            return loadMessage(path, loaded);
        });
        setMemoryFiguresQuery({});
        // The need is computed with the program's own functions, so this pins the wording and the
        // available amount but not the size of the need itself.
        QCOMPARE(said, "This image failed to load because it is too large for this computer's "
                       "memory: 65000 x 65000 pixels need " +
                           memoryText(imageMemoryNeed(65000, 65000)) + ", 16.0 GB are available.");
    }

    void memoryFigures_data() {
        QTest::addColumn<QByteArray>("meminfo");
        // False means that no figures come back at all. The zeros in such rows are only fillers,
        // because memoryFigures returns before comparing them.
        QTest::addColumn<bool>("told");
        QTest::addColumn<quint64>("available");
        QTest::addColumn<quint64>("swapFree");
        // MemFree is a mere 100 kB, so a parser that took it for MemAvailable would give itself
        // away. The total matches the 24000000 kB of the kernel's account in memoryFigures.
        const QByteArray head = "MemTotal:       24000000 kB\nMemFree:  100 kB\n";
        QTest::newRow("memory and swap")
            << head + "MemAvailable:    1048576 kB\nSwapTotal: 9000000 kB\nSwapFree: 8388608 kB\n"
            << true << quint64(kGiB) << quint64(8 * kGiB);
        QTest::newRow("no swap")
            << head + "MemAvailable:    1048576 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
            << true << quint64(kGiB) << quint64(0);
        // The text also ends without a line break, so the last line has to be read without one.
        QTest::newRow("no swap lines")
            << head + "MemAvailable: 1048576 kB" << true << quint64(kGiB) << quint64(0);
        // An unreadable swap figure counts as no swap and leaves the memory figure usable. An
        // unreadable MemAvailable, in contrast, makes the whole text unusable.
        QTest::newRow("unreadable swap line") << head + "MemAvailable: 1048576 kB\nSwapFree: lots\n"
                                              << true << quint64(kGiB) << quint64(0);
        QTest::newRow("no available memory line") << head + "SwapFree: 8388608 kB\n"
                                                  << false << quint64(0) << quint64(0);
        QTest::newRow("empty") << QByteArray() << false << quint64(0) << quint64(0);
        QTest::newRow("garbage") << QByteArray("MemAvailable: lots\n\x01\xff") << false
                                 << quint64(0) << quint64(0);
        QTest::newRow("a wrong unit") << head + "MemAvailable: 1048576 MB\n"
                                      << false << quint64(0) << quint64(0);
        // What no machine has is no figure: nothing at all, more than its memory and swap, or
        // 2^54 kB (2^64 bytes, saturated rather than wrapped).
        QTest::newRow("nothing available") << head + "MemAvailable: 0 kB\nSwapFree: 8388608 kB\n"
                                           << false << quint64(0) << quint64(0);
        // 24000000 kB of memory and 9000000 kB of swap make 33000000 kB, and this figure is one
        // above that. The next row has exactly the sum and is accepted, which fixes the boundary
        // as inclusive.
        QTest::newRow("more than memory and swap")
            << head + "MemAvailable: 33000001 kB\nSwapTotal: 9000000 kB\nSwapFree: 0 kB\n"
            << false << quint64(0) << quint64(0);
        QTest::newRow("as much as memory and swap")
            << head + "MemAvailable: 33000000 kB\nSwapTotal: 9000000 kB\nSwapFree: 0 kB\n"
            << true << quint64(33000000) * 1024 << quint64(0);
        QTest::newRow("absurd figures")
            << head + "MemAvailable: 18014398509481984 kB\nSwapFree: 18014398509481984 kB\n"
            << false << quint64(0) << quint64(0);
        QTest::newRow("no total to measure against")
            << QByteArray("MemAvailable: 1048576 kB\n") << false << quint64(0) << quint64(0);
        // Free swap above the swap total (8388608 kB against 1024 kB) is dropped to zero, but the
        // memory figure beside it still counts.
        QTest::newRow("more free swap than swap")
            << head + "MemAvailable: 1048576 kB\nSwapTotal: 1024 kB\nSwapFree: 8388608 kB\n"
            << true << quint64(kGiB) << quint64(0);
        // The text's totals vouch for nothing when they are absurd too: the kernel's judge.
        const QByteArray largest = "18446744073709551615 kB\n";
        QTest::newRow("memory total beyond the kernel's")
            << "MemTotal: " + largest + "MemAvailable: " + largest << false << quint64(0)
            << quint64(0);
        // By the text's own totals 40000000 kB would fit, yet it is above the kernel's 33000000 kB
        // and is therefore refused.
        QTest::newRow("swap total beyond the kernel's")
            << head + "MemAvailable: 40000000 kB\nSwapTotal: " + largest + "SwapFree: 0 kB\n"
            << false << quint64(0) << quint64(0);
        // 100000000 kB of free swap passes the text's total but not the kernel's 9000000 kB. As
        // with the smaller mismatch above, only the swap is dropped.
        QTest::newRow("free swap beyond the kernel's swap")
            << head + "MemAvailable: 1048576 kB\nSwapTotal: " + largest + "SwapFree: 100000000 kB\n"
            << true << quint64(kGiB) << quint64(0);
    }

    void memoryFigures() {
        QFETCH(QByteArray, meminfo);
        QFETCH(bool, told);
        QFETCH(quint64, available);
        QFETCH(quint64, swapFree);
        // The kernel's account of the machine the texts describe: 24000000 kB and 9000000 kB of
        // swap.
        const KernelMemory kernel{uint64_t(24000000) * 1024, uint64_t(9000000) * 1024, {}};
        // Text and kernel figures are passed in directly, so this test installs no query and has
        // nothing to put back.
        const std::optional<MemoryFigures> figures = memoryFiguresOf(meminfo, kernel);
        QCOMPARE(figures.has_value(), told);
        // Returns before the optional is read, as it holds no value in these rows.
        if (!told) return;
        QCOMPARE(quint64(figures->available), available);
        QCOMPARE(quint64(figures->swapFree), swapFree);
    }

    // Free swap counts with the available memory: a photo that fits only with it opens; what
    // fits in neither, or is far beyond both, is refused from its header.
    void swapCounts_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<quint64>("swap");
        QTest::addColumn<QString>("said");
        const quint64 MiB = 1 << 20;
        const QString refused = "This image failed to load because it is too large for this "
                                "computer's memory: ";
        QTest::newRow("fits in memory") << 96 << 64 << quint64(kGiB) << quint64(0) << "loaded";
        QTest::newRow("fits only with the swap")
            << 96 << 64 << 100 * MiB << quint64(kGiB) << "loaded";
        // The need of 256 MB is far above the 49152 bytes that 96 x 64 pixels take at 8 bytes
        // each, so it is not the bare size of the samples. A change to imageMemoryNeed can alter
        // this text and also tip the two rows above.
        QTest::newRow("fits in neither")
            << 96 << 64 << 100 * MiB << 100 * MiB
            << refused + "96 x 64 pixels need 256 MB, 200 MB are available.";
        // The amount named in the box is the sum of both figures: 16 GiB of memory and 64 GiB of
        // swap read as 80.0 GB.
        QTest::newRow("declared 65000 x 65000 with ample swap")
            << 65000 << 65000 << quint64(16 * kGiB) << quint64(64 * kGiB)
            << refused + "65000 x 65000 pixels need " + memoryText(imageMemoryNeed(65000, 65000)) +
                   ", 80.0 GB are available.";
    }

    void swapCounts() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(quint64, memory);
        QFETCH(quint64, swap);
        QFETCH(QString, said);
        // A width of 96 marks the rows that use a real photo. Any other width gets a small file
        // that merely declares its size.
        const QString path = width == 96 ? writeTestPhoto("small.jpg", width, height)
                                         : writeDeclaredSize("declared.png", width, height);
        // The two figures are captured by value, so the query does not depend on this function's
        // variables.
        setMemoryFiguresQuery([=] { return MemoryFigures{memory, swap}; });
        EngineImage loaded;
        const QString message = loadMessage(path, loaded);
        setMemoryFiguresQuery({});
        QCOMPARE(message, said);
    }

    // Without a usable MemAvailable the kernel's own figures count, and standard error says so:
    // a tiny file declaring 40000 x 40000 pixels is still refused from its header. Figures that
    // no machine has (nothing, more than memory and swap by the text's totals or the kernel's)
    // are not usable either.
    void memoryCheckWithoutMeminfo_data() {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<int>("side"); // of the photo
        QTest::addColumn<QString>("said");
        // True where the text must be rejected. The test then expects the kernel's amount and the
        // notice on standard error; otherwise it expects the text's amount and no notice.
        QTest::addColumn<bool>("fallback");
        const QString refused =
            "This image failed to load because it is too large for this computer's memory: "
            "40000 x 40000 pixels need " +
            memoryText(imageMemoryNeed(40000, 40000)) + ", 3.0 GB are available.";
        const QByteArray total = "MemTotal: 24000000 kB\nSwapFree: 0 kB\n";
        QTest::newRow("unreadable") << false << QByteArray() << 40000 << refused << true;
        QTest::newRow("empty") << true << QByteArray() << 40000 << refused << true;
        QTest::newRow("missing") << true << total << 40000 << refused << true;
        QTest::newRow("garbage") << true << total + "MemAvailable: \x01\x02 kB\n"
                                 << 40000 << refused << true;
        QTest::newRow("a wrong unit") << true << total + "MemAvailable: 23858300 MB\n"
                                      << 40000 << refused << true;
        // The small photo loads here because zero is discarded and the kernel's 3 GiB are used.
        // Taken at its word, the zero would have refused even this picture.
        QTest::newRow("nothing available") << true << total + "MemAvailable: 0 kB\n"
                                           << 96 << "loaded" << true;
        // One kB above MemTotal is enough to be rejected, as the kernel's account in this test has
        // no swap that could make up for it.
        QTest::newRow("more than the machine has") << true << total + "MemAvailable: 24000001 kB\n"
                                                   << 40000 << refused << true;
        QTest::newRow("the largest figure")
            << true << total + "MemAvailable: 18446744073709551615 kB\n"
            << 40000 << refused << true;
        const QByteArray largest = "18446744073709551615 kB\n";
        QTest::newRow("the largest figure, and as much memory")
            << true << "MemTotal: " + largest + "SwapFree: 0 kB\nMemAvailable: " + largest << 40000
            << refused << true;
        QTest::newRow("the largest figure, and as much swap")
            << true << total + "SwapTotal: " + largest + "MemAvailable: " + largest << 40000
            << refused << true;
        // The counterpart to the rows above: a plausible figure is taken from the text, and
        // standard error must then stay without the notice.
        QTest::newRow("a usable figure") << true << total + "MemAvailable: 1048576 kB\n"
                                         << 96 << "loaded" << false;
    }

    void memoryCheckWithoutMeminfo() {
        QFETCH(bool, readable);
        QFETCH(QByteArray, meminfo);
        QFETCH(int, side);
        QFETCH(QString, said);
        QFETCH(bool, fallback);
        const QString path = side == 96 ? writeTestPhoto("small.jpg", side, side)
                                        : writeDeclaredSize("declared.tif", side, side);
        if (side != 96) QVERIFY(QFileInfo(path).size() < 4096);
        // The first two values are the machine's totals, against which the text is judged. The
        // inner pair is the fallback: 2 GiB available and 1 GiB of free swap, together the "3.0
        // GB" of the expected message.
        const KernelMemory kernel{uint64_t(24000000) * 1024, 0, {2 * kGiB, kGiB}};
        // Two sources are replaced together: the text of meminfo, where nullopt stands for a file
        // that cannot be read, and the kernel's figures. An empty text is a case of its own and is
        // passed on as it is.
        setMemorySources({[=]() -> std::optional<QByteArray> {
                              if (!readable) return std::nullopt;
                              return meminfo;
                          },
                          [=] { return std::optional<KernelMemory>(kernel); }});
        // The checks below return from the function when they fail. The destructor puts the usual
        // sources back on every way out, so later tests do not see these figures.
        struct Restore {
            ~Restore() { setMemorySources({}); }
        } restore;
        zrqtest::StderrCapture err;
        // The figures first: a check that lets the declared size through would otherwise spend
        // minutes allocating and decoding it before the test could fail.
        const std::optional<uint64_t> memory = availableMemory();
        QVERIFY(memory);
        // The fallback gives 2 + 1 = 3 GiB. The usable text gives 1048576 kB = 1 GiB, with nothing
        // added because its SwapFree is 0.
        QCOMPARE(quint64(*memory), quint64(fallback ? 3 * kGiB : kGiB));
        EngineImage loaded;
        const QString message = loadMessage(path, loaded);
        const QByteArray log = err.take();
        QCOMPARE(message, said);
        QCOMPARE(log.contains("No usable MemAvailable in /proc/meminfo: the memory check takes the "
                              "kernel's figures"),
                 fallback);
    }

    // With more memory than such an image needs, the engine's 32-bit counts still refuse it.
    void beyondTheEngineRefused() {
        const QString path = writeDeclaredSize("wide.png", 65000, 65000);
        // 2^50 bytes let the memory check pass, so that the engine's own limit is what refuses the
        // file. Its 4225000000 pixels are already more than a signed 32-bit count can hold
        // (2147483647).
        setMemoryFiguresQuery([] { return MemoryFigures{1024 * 1024 * kGiB, 0}; });
        EngineImage loaded;
        const QString said = loadMessage(path, loaded);
        setMemoryFiguresQuery({});
        QVERIFY2(said.startsWith("This image failed to load because it is too large for the "
                                 "processing engine: 65000 x 65000 pixels need "),
                 qPrintable(said));
    }

    // A name the file system holds that is not UTF-8 opens and saves under that very name.
    void nonUtf8NameOpensAndSaves() {
        // Must come before the first encodeName or decodeName, since all names below rely on the
        // encoding it installs.
        installFileNameEncoding();
        const QByteArray folder = QFile::encodeName(environment().root());
        // The byte 0xff never occurs in UTF-8, and 0xe9 followed by a space is not a complete
        // sequence, so this name cannot pass through a plain UTF-8 conversion unchanged.
        const QByteArray rawName = folder + "/caf\xe9 \xff.jpg";
        QVERIFY(QFile::rename(writeTestPhoto("latin1.jpg"), QFile::decodeName(rawName)));
        struct stat st;
        // stat gets the raw bytes and goes past Qt, so it proves what the file on disk is really
        // called.
        QVERIFY(::stat(rawName.constData(), &st) == 0);
        const QString name = QFile::decodeName(rawName);
        // Decoding and encoding again must give back every byte; otherwise the program would look
        // for a file of another name.
        QCOMPARE(QFile::encodeName(name), rawName);
        // A folder listing must yield the same decoded name, so that a file picked from a list can
        // also be opened.
        QVERIFY(
            QDir(environment().root()).entryList({"*.jpg"}).contains(QFileInfo(name).fileName()));

        EngineImage loaded;
        QCOMPARE(loadMessage(name, loaded), QStringLiteral("loaded"));
        cv::Mat image;
        // The writer takes a working image, so the loaded picture is converted back from the
        // engine layout first.
        fromEngineLayout(loaded.width, loaded.height, loaded.pixels.get(), loaded.alphaPlane.get(),
                         loaded.rowBytes, loaded.alphaRowBytes, image);
        const QString saved = QFile::decodeName(folder + "/\xe9t\xe9.png");
        QVERIFY(writeImageFile(QFile::encodeName(saved).toStdString(), image, gReadImageSpec,
                               {{saveoption::kFileUrl, "unused"}}));
        // Checked by raw bytes once more: a file saved under a re-encoded name would not be found
        // here.
        QVERIFY(::stat((folder + "/\xe9t\xe9.png").constData(), &st) == 0);
    }

    void engineLayoutRowSizes_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rowBytes");
        QTest::addColumn<int>("alphaRowBytes");
        // Colour takes 6 bytes a pixel and alpha 2, and these rows are multiples of 16 that are
        // longer than the samples. One pixel needs 6 and 2 bytes and gets 16 for each.
        QTest::newRow("1 pixel") << 1 << 16 << 16;
        QTest::newRow("8 pixels") << 8 << 64 << 32;
        // 16 pixels need exactly 96 bytes, already a multiple of 16, and still get 112; their
        // alpha needs 32 and gets 48.
        QTest::newRow("16 pixels") << 16 << 112 << 48;
        QTest::newRow("5 pixels") << 5 << 32 << 16;
    }

    void engineLayoutRowSizes() {
        QFETCH(int, width);
        QFETCH(int, rowBytes);
        QFETCH(int, alphaRowBytes);
        QCOMPARE(engineRowBytes(width), rowBytes);
        QCOMPARE(engineAlphaRowBytes(width), alphaRowBytes);
        // Strictly greater: even where the samples fill whole units of 16 bytes, some spare bytes
        // must follow them.
        QVERIFY(rowBytes > 6 * width && alphaRowBytes > 2 * width);
    }

    // Working samples halve into the engine layout; the way back doubles and saturates, so the
    // engine's full scale 32768 stays white.
    void engineLayoutSamples() {
        cv::Mat work(1, 4, CV_16UC4);
        const uint16_t samples[16] = {65535, 1,   0,   65535, 32768, 2,     3, 0,
                                      100,   101, 102, 7,     65534, 65533, 0, 40000};
        // A single row of four pixels is contiguous, so the 32 bytes of samples can be copied in
        // one go. Each group of four values is one pixel in the order R, G, B, alpha.
        std::memcpy(work.data, samples, sizeof samples);
        std::vector<uint8_t> px(size_t(engineRowBytes(4))), alpha(size_t(engineAlphaRowBytes(4)));
        toEngineLayout(work, px.data(), alpha.data(), engineRowBytes(4), engineAlphaRowBytes(4));
        auto* e = reinterpret_cast<uint16_t*>(px.data());
        QCOMPARE(e[0], uint16_t(32767));
        // Halving drops the lowest bit, so 1 becomes 0.
        QCOMPARE(e[1], uint16_t(0));
        // Index 3 is the red of the second pixel, because the colour plane holds three samples per
        // pixel: 32768 becomes 16384.
        QCOMPARE(e[3], uint16_t(16384));

        e[3] = 32768; // the engine hands back its full scale
        cv::Mat back;
        fromEngineLayout(4, 1, px.data(), alpha.data(), engineRowBytes(4), engineAlphaRowBytes(4),
                         back);
        // 65535 went in as 32767 and comes back as 65534: the bit lost in halving is not restored.
        QCOMPARE(at(back, 0, 0, 0), uint16_t(65534));
        // 32768 doubled is 65536, one more than 16 bits hold. Without saturation it would wrap to
        // 0 and turn white into black.
        QCOMPARE(at(back, 1, 0, 0), uint16_t(65535));
        // The green of the third pixel was 101, was halved to 50 and comes back as 100.
        QCOMPARE(at(back, 2, 0, 1), uint16_t(100));
        // Alpha is neither halved nor doubled, so 40000 and 0 return unchanged.
        QCOMPARE(at(back, 3, 0, 3), uint16_t(40000));
        QCOMPARE(at(back, 1, 0, 3), uint16_t(0));
    }

    void metadataTexts() {
        const QString path = writeImage("meta.tif", 2, 2, 3, OIIO::TypeDesc::UINT8,
                                        std::vector<double>(12, 50), [](OIIO::ImageSpec& s) {
                                            s.attribute("Make", "Canon");
                                            s.attribute("Model", "Canon EOS 5D");
                                            // Exif stores the aperture as a logarithm: the
                                            // f-number is 2^(4.97085 / 2), which is about 5.6. The
                                            // text below must show this converted value.
                                            s.attribute("Exif:ApertureValue", 4.97085f);
                                        });
        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(path.toStdString(), image, spec));
        std::map<std::string, std::string> map;
        QVERIFY(specAttributesToMap(spec, map));
        // String attributes appear in the map with their quotation marks, so anything that shows
        // or compares them has to expect these.
        QCOMPARE(QString::fromStdString(map["Make"]), QStringLiteral("\"Canon\""));
        // Only the f-number is looked for, which leaves the rest of the text free. A missing key
        // would yield an empty string here and fail the check.
        QVERIFY2(map["Exif:ApertureValue"].find("(f/5.6)") != std::string::npos,
                 map["Exif:ApertureValue"].c_str());
    }
};

// The test class is defined in this source file and not in a header, so the generated meta-object
// code is included right after the main function, where the class is fully known.
ZRQ_TEST_MAIN(ImageReadTest)
#include "imageread_test.moc"
