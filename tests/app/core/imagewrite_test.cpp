// Writing the working image to files: the output description built from the opened file and the
// save options, files read back per format, depth and colour space, the options taking effect in
// the written bytes, orientation, alpha, grey and float sources, and failed writes that leave the
// original as it was.
#include "acl.h"
#include "colourmanagement.h"
#include "filecommit.h"
#include "imagefixtures.h"
#include "imageread.h"
#include "imagewrite.h"
#include "outputprofiles.h"
#include "programerror.h"
#include "smalldisk.h"
#include "testprofiles.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <OpenImageIO/imageio.h>
#include <lcms2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

using namespace zrqtest;

namespace {

const char kSrgb[] = "sRGB IEC61966-2.1";

// The working image of the tests: saturated and mid colours, alpha varying, in flat 16-pixel
// blocks (a JPEG colour block) so that JPEG keeps their insides nearly exact.
cv::Mat workingImage(int w, int h) {
    static const uint16_t colours[][4] = {
        {65535, 0, 0, 65535},
        {0, 65535, 0, 32896},
        {0, 0, 65535, 0},
        {65535, 65535, 65535, 65535},
        {0, 0, 0, 65535},
        {52000, 30000, 9000, 1000},
        {12000, 40000, 56000, 40000},
        {32768, 32768, 32768, 65535},
    };
    cv::Mat m(h, w, CV_16UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t* c = colours[((y / 16) * 4 + x / 16) % 8];
            std::memcpy(m.ptr<uint16_t>(y) + 4 * x, c, 8);
        }
    return m;
}

// Opaque noise: it codes into files of many kilobytes in every format.
cv::Mat noiseImage(int w, int h) {
    cv::Mat m(h, w, CV_16UC4);
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                state = state * 1664525u + 1013904223u;
                m.ptr<uint16_t>(y)[4 * x + c] = c == 3 ? 65535 : uint16_t(state >> 16);
            }
    return m;
}

// A test profile's bytes, its handle closed.
QByteArray bytesOf(cmsHPROFILE profile) {
    const QByteArray bytes = profileBytes(profile);
    cmsCloseProfile(profile);
    return bytes;
}

OIIO::ImageSpec sourceSpec(int channels, OIIO::TypeDesc type) {
    OIIO::ImageSpec s(16, 16, channels, type);
    if (channels == 2 || channels == 4) s.alpha_channel = channels - 1;
    return s;
}

SaveOptions optionsFrom(const QStringList& items) {
    SaveOptions o{{saveoption::kFileUrl, "unused"}};
    for (const QString& i : items) {
        const int eq = i.indexOf('=');
        o[i.left(eq).toStdString()] = i.mid(eq + 1).toStdString();
    }
    return o;
}

QByteArray attributeBytes(const OIIO::ImageSpec& s, const char* name) {
    const OIIO::ParamValue* p = s.find_attribute(name, OIIO::TypeUnknown, false);
    return p ? QByteArray(static_cast<const char*>(p->data()), int(p->type().size()))
             : QByteArray();
}

// An attribute as text: integers in decimal, "-" when absent.
QString attributeText(const OIIO::ImageSpec& s, const QString& name) {
    const OIIO::ParamValue* p = s.find_attribute(name.toStdString(), OIIO::TypeUnknown, false);
    if (!p) return QStringLiteral("-");
    if (p->type() == OIIO::TypeInt) return QString::number(p->get_int());
    return QString::fromStdString(p->get_string());
}

struct ReadBack {
    bool ok = false;
    OIIO::ImageSpec spec;
    std::vector<uint8_t> bytes;
    int at(int x, int y, int c) const {
        const size_t i = (size_t(y) * spec.width + x) * spec.nchannels + c;
        return spec.format == OIIO::TypeDesc::UINT8
                   ? bytes[i]
                   : reinterpret_cast<const uint16_t*>(bytes.data())[i];
    }
};

// The file's samples as stored, alpha not premultiplied.
ReadBack readBack(const QString& path) {
    ReadBack r;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.toStdString(), &config);
    if (!in) return r;
    r.spec = in->spec();
    r.bytes.resize(r.spec.image_bytes());
    r.ok = in->read_image(0, 0, 0, r.spec.nchannels, r.spec.format, r.bytes.data());
    return r;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What Little CMS makes of the working image in a file of this profile and layout (perceptual,
// as the writer converts); alpha copied or scaled, as the channel layout has it.
std::vector<int> expectedSamples(const cv::Mat& work, const QByteArray& icc, int channels,
                                 bool wide) {
    const bool grey = channels <= 2;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const QByteArray profileBytes =
        !icc.isEmpty() ? icc : (grey ? workingGreyProfileBytes() : QByteArray());
    cmsHPROFILE file = profileBytes.isEmpty()
                           ? cmsCreate_sRGBProfile()
                           : cmsOpenProfileFromMem(profileBytes.constData(), profileBytes.size());
    const cmsUInt32Number colourFormat =
        grey ? (wide ? TYPE_GRAY_16 : TYPE_GRAY_8) : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
    cmsHTRANSFORM t =
        cmsCreateTransform(srgb, TYPE_RGBA_16, file, colourFormat, INTENT_PERCEPTUAL, 0);
    const int colours = grey ? 1 : 3;
    const size_t n = size_t(work.rows) * work.cols;
    std::vector<uint16_t> c16(n * colours);
    std::vector<uint8_t> c8(n * colours);
    for (int y = 0; y < work.rows; ++y)
        cmsDoTransform(t, work.ptr(y),
                       wide ? static_cast<void*>(&c16[size_t(y) * work.cols * colours])
                            : static_cast<void*>(&c8[size_t(y) * work.cols * colours]),
                       cmsUInt32Number(work.cols));
    cmsDeleteTransform(t);
    cmsCloseProfile(file);
    cmsCloseProfile(srgb);
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < colours; ++c)
            out.push_back(wide ? c16[i * colours + c] : c8[i * colours + c]);
        if (channels == 2 || channels == 4) {
            const int a = reinterpret_cast<const uint16_t*>(work.data)[4 * i + 3];
            out.push_back(wide ? a : a / 257);
        }
    }
    return out;
}

// The first failing sample, or an empty text. JPEG blends colour across the 2 pixels next to a
// block's edge, so with `insides` only the inner pixels of the 16-pixel blocks count.
QString compareSamples(const ReadBack& r, const std::vector<int>& want, int tolerance,
                       bool insides = false) {
    const auto edge = [](int v) { return v % 16 < 2 || v % 16 > 13; };
    for (int y = 0; y < r.spec.height; ++y)
        for (int x = 0; x < r.spec.width; ++x)
            for (int c = 0; c < r.spec.nchannels; ++c) {
                if (insides && (edge(x) || edge(y))) continue;
                const int w = want[(size_t(y) * r.spec.width + x) * r.spec.nchannels + c];
                if (std::abs(r.at(x, y, c) - w) > tolerance)
                    return QStringLiteral("pixel %1,%2 channel %3: %4, want %5")
                        .arg(x)
                        .arg(y)
                        .arg(c)
                        .arg(r.at(x, y, c))
                        .arg(w);
            }
    return {};
}

// JPEG segments before the scan: marker -> payloads.
QMultiMap<int, QByteArray> jpegSegments(const QByteArray& b) {
    QMultiMap<int, QByteArray> segments;
    int i = 2;
    while (i + 4 <= b.size() && uchar(b[i]) == 0xFF) {
        const int marker = uchar(b[i + 1]);
        const int length = (uchar(b[i + 2]) << 8) | uchar(b[i + 3]);
        segments.insert(marker, b.mid(i + 4, length - 2));
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return segments;
}

// The DC step of the luminance quantisation table: libjpeg scales 16 by the quality.
int jpegLumaDcStep(const QByteArray& file) {
    for (const QByteArray& dqt : jpegSegments(file).values(0xDB))
        for (int i = 0; i + 65 <= dqt.size(); i += 65)
            if ((dqt[i] & 0x0F) == 0) return uchar(dqt[i + 1]);
    return -1;
}

// Whether every Huffman table is one of the standard tables of the JPEG specification.
bool jpegUsesStandardTables(const QByteArray& file) {
    static const QByteArray standard[2][2] = {
        {QByteArray::fromHex("00010501010101010100000000000000"),
         QByteArray::fromHex("00030101010101010101010000000000")},
        {QByteArray::fromHex("0002010303020403050504040000017d"),
         QByteArray::fromHex("00020102040403040705040400010277")}};
    for (const QByteArray& dht : jpegSegments(file).values(0xC4)) {
        int i = 0;
        while (i + 17 <= dht.size()) {
            const int tableClass = (dht[i] >> 4) & 1, id = dht[i] & 1;
            const QByteArray bits = dht.mid(i + 1, 16);
            if (bits != standard[tableClass][id]) return false;
            int symbols = 0;
            for (char n : bits) symbols += uchar(n);
            i += 17 + symbols;
        }
    }
    return true;
}

// Concatenated IDAT data of a PNG: the zlib stream.
QByteArray pngZlibStream(const QByteArray& b) {
    QByteArray z;
    int i = 8;
    while (i + 12 <= b.size()) {
        const int n = int(qFromBigEndian<quint32>(b.constData() + i));
        if (b.mid(i + 4, 4) == "IDAT") z += b.mid(i + 8, n);
        i += 12 + n;
    }
    return z;
}

QStringList folderEntries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

mode_t fileMode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A colour space's xy from a colorant adapted to D50, with the profile's adaptation undone.
QPointF unadaptedXy(const cmsCIEXYZ& c, const double* chad) {
    const double* m = chad;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                           (m[0] * m[4] - m[1] * m[3]) / det};
    const double X = inv[0] * c.X + inv[1] * c.Y + inv[2] * c.Z;
    const double Y = inv[3] * c.X + inv[4] * c.Y + inv[5] * c.Z;
    const double Z = inv[6] * c.X + inv[7] * c.Y + inv[8] * c.Z;
    return {X / (X + Y + Z), Y / (X + Y + Z)};
}

double publishedCurve(const QString& space, double v) {
    if (space == kSrgb) return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    if (space == "ProPhoto RGB") return v < 1.0 / 32 ? v / 16 : std::pow(v, 1.8);
    if (space == "Apple RGB") return std::pow(v, 1.8);
    return std::pow(v, 563.0 / 256);
}

} // namespace

Q_DECLARE_METATYPE(OIIO::TypeDesc)

class ImageWriteTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        FileCommit::setFaults({});
        FileCommit::setAfterSync({});
    }

    void outputProfiles_data() {
        QTest::addColumn<QString>("space");
        QTest::addColumn<QPointF>("white");
        QTest::addColumn<QPointF>("red");
        QTest::addColumn<QPointF>("green");
        QTest::addColumn<QPointF>("blue");
        const QPointF d65(0.3127, 0.3290), d50(0.3457, 0.3585);
        QTest::newRow("sRGB") << kSrgb << d65 << QPointF(0.64, 0.33) << QPointF(0.30, 0.60)
                              << QPointF(0.15, 0.06);
        QTest::newRow("ProPhoto") << "ProPhoto RGB" << d50 << QPointF(0.7347, 0.2653)
                                  << QPointF(0.1596, 0.8404) << QPointF(0.0366, 0.0001);
        QTest::newRow("Adobe") << "Adobe RGB(1998)" << d65 << QPointF(0.64, 0.33)
                               << QPointF(0.21, 0.71) << QPointF(0.15, 0.06);
        QTest::newRow("Apple") << "Apple RGB" << d65 << QPointF(0.625, 0.340)
                               << QPointF(0.280, 0.595) << QPointF(0.155, 0.070);
        QTest::newRow("Wide Gamut") << "Wide Gamut RGB" << d50 << QPointF(0.7347, 0.2653)
                                    << QPointF(0.1152, 0.8264) << QPointF(0.1566, 0.0177);
    }

    // Version 2 display RGB profiles with the published primaries, white and tone curve, the
    // same bytes on every call.
    void outputProfiles() {
        QFETCH(QString, space);
        QFETCH(QPointF, white);
        QFETCH(QPointF, red);
        QFETCH(QPointF, green);
        QFETCH(QPointF, blue);
        const QByteArray bytes = outputProfileBytes(space.toStdString());
        QVERIFY(bytes.size() > 128);
        QCOMPARE(outputProfileBytes(space.toStdString()), bytes);
        QCOMPARE(int(uchar(bytes[8])), 2);
        QCOMPARE(bytes.mid(12, 4), QByteArray("mntr"));
        QCOMPARE(bytes.mid(16, 4), QByteArray("RGB "));
        QCOMPARE(bytes.mid(20, 4), QByteArray("XYZ "));
        QVERIFY(outputColourSpaceNames().contains(space));

        cmsHPROFILE p = cmsOpenProfileFromMem(bytes.constData(), bytes.size());
        QVERIFY(p);
        const auto* chad = static_cast<const double*>(cmsReadTag(p, cmsSigChromaticAdaptationTag));
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const double* adapt = chad ? chad : identity;
        const auto* wtpt = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, cmsSigMediaWhitePointTag));
        QVERIFY(wtpt);
        const auto close = [](QPointF a, QPointF b) {
            return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3;
        };
        QVERIFY(close(unadaptedXy(*wtpt, adapt), white));
        const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                              cmsSigBlueColorantTag};
        const QPointF primaries[3] = {red, green, blue};
        for (int i = 0; i < 3; ++i) {
            const auto* c = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, colorants[i]));
            QVERIFY(c);
            QVERIFY2(close(unadaptedXy(*c, adapt), primaries[i]), qPrintable(QString::number(i)));
        }
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(p, cmsSigRedTRCTag));
        QVERIFY(trc);
        for (double v : {0.0, 0.01, 0.03, 0.2, 0.5, 0.9, 1.0})
            QVERIFY2(std::abs(cmsEvalToneCurveFloat(trc, float(v)) - publishedCurve(space, v)) <
                         2e-3,
                     qPrintable(QString::number(v)));
        char description[64] = {};
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", description, sizeof description);
        QCOMPARE(QString(description), space);
        cmsCloseProfile(p);
    }

    void unknownColourSpaceHasNoProfile() {
        QVERIFY(outputProfileBytes("Lab").isEmpty());
        QVERIFY(!findOutputColourSpace("Adobe RGB (1998)"));
        QCOMPARE(outputColourSpaceNames(), QStringList({kSrgb, "ProPhoto RGB", "Adobe RGB(1998)",
                                                        "Apple RGB", "Wide Gamut RGB"}));
    }

    void plan_data() {
        QTest::addColumn<QString>("source"); // channels, sample type, extras
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("optimise");
        QTest::addColumn<QStringList>("attributes"); // name=value, "-" for absent
        const QStringList jpeg{"IMAGE_FORMAT=JPEG", "JPEG_QUALITY=JPEG_QUALITYSUPERB",
                               "JPEG_FORMAT=JPEG_OPTIMIZE", QString("COLOR_SPACE=") + kSrgb};
        const QStringList tiff{"IMAGE_FORMAT=TIFF", "TIFF_COMPRESSION=TIFF_ADOBE_DEFLATE",
                               "TIFF_BITDEPTH=16", QString("COLOR_SPACE=") + kSrgb};
        const QStringList png{"IMAGE_FORMAT=PNG", "PNG_COMPRESSION=PNG_DEFAULT",
                              "PNG_INTERLACE=PNG_NONE", "PNG_BITDEPTH=16",
                              QString("COLOR_SPACE=") + kSrgb};
        const auto with = [](QStringList base, const QString& item) {
            const QString key = item.left(item.indexOf('=') + 1);
            for (QString& b : base)
                if (b.startsWith(key)) b = item;
            return base;
        };
        QTest::newRow("path only keeps the source")
            << "rgb8" << QStringList() << 3 << 8 << false
            << QStringList{"ICCProfile=-", "Compression=lzw"};
        QTest::newRow("jpeg defaults of an rgba png")
            << "rgba16" << jpeg << 3 << 8 << true
            << QStringList{"CompressionQuality=100", "jpeg:progressive=-", "Exif:ColorSpace=1",
                           "ICCProfile=sRGB IEC61966-2.1", "Compression=-"};
        QTest::newRow("jpeg low progressive")
            << "rgb8"
            << with(with(jpeg, "JPEG_QUALITY=JPEG_QUALITYBAD"), "JPEG_FORMAT=JPEG_PROGRESSIVE") << 3
            << 8 << false << QStringList{"CompressionQuality=10", "jpeg:progressive=1"};
        QTest::newRow("jpeg good") << "rgb8" << with(jpeg, "JPEG_QUALITY=JPEG_QUALITYGOOD") << 3
                                   << 8 << true << QStringList{"CompressionQuality=80"};
        QTest::newRow("jpeg normal") << "rgb8" << with(jpeg, "JPEG_QUALITY=JPEG_QUALITYNORMAL") << 3
                                     << 8 << true << QStringList{"CompressionQuality=50"};
        QTest::newRow("jpeg average") << "rgb8" << with(jpeg, "JPEG_QUALITY=JPEG_QUALITYAVERAGE")
                                      << 3 << 8 << true << QStringList{"CompressionQuality=25"};
        QTest::newRow("jpeg unknown quality and coding")
            << "rgb8" << with(with(jpeg, "JPEG_QUALITY=best"), "JPEG_FORMAT=other") << 3 << 8
            << false << QStringList{"CompressionQuality=100", "jpeg:progressive=-"};
        QTest::newRow("jpeg of a grey source")
            << "grey8" << jpeg << 3 << 8 << true << QStringList{"ICCProfile=sRGB IEC61966-2.1"};
        QTest::newRow("tiff defaults")
            << "rgb8" << tiff << 3 << 16 << false
            << QStringList{"Compression=zip", "Exif:ColorSpace=1", "oiio:ColorSpace=-"};
        QTest::newRow("tiff deflate 8 bits")
            << "rgba16" << with(with(tiff, "TIFF_COMPRESSION=TIFF_DEFLATE"), "TIFF_BITDEPTH=8") << 4
            << 8 << false << QStringList{"Compression=zip", "oiio:UnassociatedAlpha=1"};
        QTest::newRow("tiff none") << "rgb8" << with(tiff, "TIFF_COMPRESSION=TIFF_NONE") << 3 << 16
                                   << false << QStringList{"Compression=none"};
        QTest::newRow("tiff lzw") << "rgb8" << with(tiff, "TIFF_COMPRESSION=TIFF_LZW") << 3 << 16
                                  << false << QStringList{"Compression=lzw"};
        QTest::newRow("tiff unknown compression keeps the source's")
            << "rgb8" << with(tiff, "TIFF_COMPRESSION=jpeg") << 3 << 16 << false
            << QStringList{"Compression=lzw"};
        QTest::newRow("tiff odd bit depth is 16")
            << "rgb8" << with(tiff, "TIFF_BITDEPTH=12") << 3 << 16 << false << QStringList{};
        QTest::newRow("prophoto") << "rgb8" << with(tiff, "COLOR_SPACE=ProPhoto RGB") << 3 << 16
                                  << false
                                  << QStringList{"ICCProfile=ProPhoto RGB",
                                                 "oiio:ColorSpace=ProPhoto",
                                                 "Exif:ColorSpace=65535"};
        QTest::newRow("adobe") << "rgb8" << with(tiff, "COLOR_SPACE=Adobe RGB(1998)") << 3 << 16
                               << false
                               << QStringList{"ICCProfile=Adobe RGB(1998)",
                                              "oiio:ColorSpace=Adobe98", "Exif:ColorSpace=65535"};
        QTest::newRow("apple") << "rgb8" << with(tiff, "COLOR_SPACE=Apple RGB") << 3 << 16 << false
                               << QStringList{"oiio:ColorSpace=AppleRGB", "Exif:ColorSpace=65535"};
        QTest::newRow("wide gamut")
            << "rgb8" << with(tiff, "COLOR_SPACE=Wide Gamut RGB") << 3 << 16 << false
            << QStringList{"oiio:ColorSpace=WideGamutRGB", "Exif:ColorSpace=65535"};
        QTest::newRow("srgb drops the name of another space")
            << "rgb8 named:ProPhoto" << tiff << 3 << 16 << false
            << QStringList{"oiio:ColorSpace=-"};
        QTest::newRow("srgb keeps the name srgb")
            << "rgb8 named:sRGB" << tiff << 3 << 16 << false << QStringList{"oiio:ColorSpace=sRGB"};
        QTest::newRow("another space replaces the name")
            << "rgb8 named:sRGB" << with(tiff, "COLOR_SPACE=Apple RGB") << 3 << 16 << false
            << QStringList{"oiio:ColorSpace=AppleRGB"};
        QTest::newRow("unknown colour space keeps the source profile")
            << "rgb8 wide" << with(tiff, "COLOR_SPACE=Lab") << 3 << 16 << false
            << QStringList{"ICCProfile=source", "Exif:ColorSpace=-"};
        QTest::newRow("png defaults")
            << "rgb8" << png << 3 << 16 << false << QStringList{"png:compressionLevel=6"};
        QTest::newRow("png best speed")
            << "rgb8" << with(png, "PNG_COMPRESSION=PNG_Z_BEST_SPEED") << 3 << 16 << false
            << QStringList{"png:compressionLevel=1"};
        QTest::newRow("png default compression")
            << "rgb8" << with(png, "PNG_COMPRESSION=PNG_Z_DEFAULT_COMPRESSION") << 3 << 16 << false
            << QStringList{"png:compressionLevel=6"};
        QTest::newRow("png best") << "rgb8" << with(png, "PNG_COMPRESSION=PNG_Z_Best_COMPRESSION")
                                  << 3 << 16 << false << QStringList{"png:compressionLevel=9"};
        QTest::newRow("png none 8 bits")
            << "rgba16" << with(with(png, "PNG_COMPRESSION=PNG_Z_NO_COMPRESSION"), "PNG_BITDEPTH=8")
            << 4 << 8 << false << QStringList{"png:compressionLevel=0"};
        QTest::newRow("png unknown compression")
            << "rgb8" << with(png, "PNG_COMPRESSION=fast") << 3 << 16 << false
            << QStringList{"png:compressionLevel=-"};
        QTest::newRow("other format sets nothing") << "rgb8" << QStringList{"IMAGE_FORMAT=BMP"} << 3
                                                   << 8 << false << QStringList{"Compression=lzw"};
        QTest::newRow("grey stays grey")
            << "grey8" << QStringList() << 1 << 8 << false << QStringList{"ICCProfile=-"};
        QTest::newRow("grey with alpha stays grey")
            << "greya16" << QStringList() << 2 << 16 << false
            << QStringList{"oiio:UnassociatedAlpha=1"};
        QTest::newRow("grey in an rgb profile is rgb")
            << "grey8" << tiff << 3 << 16 << false << QStringList{};
        QTest::newRow("grey with alpha in an rgb profile is rgba")
            << "greya16" << png << 4 << 16 << false << QStringList{};
        QTest::newRow("grey profile keeps grey")
            << "grey8 grey" << QStringList() << 1 << 8 << false << QStringList{"ICCProfile=source"};
        QTest::newRow("float is 16-bit")
            << "float3" << QStringList() << 3 << 16 << false << QStringList{"oiio:BitsPerSample=-"};
        QTest::newRow("tiles are cleared")
            << "tiled16" << QStringList() << 3 << 16 << false << QStringList{};
    }

    // The output description: a copy of the opened file's with the options applied.
    void plan() {
        QFETCH(QString, source);
        QFETCH(QStringList, options);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(bool, optimise);
        QFETCH(QStringList, attributes);
        const QStringList parts = source.split(' ');
        const QString layout = parts[0];
        const int n = layout.startsWith("greya")  ? 2
                      : layout.startsWith("grey") ? 1
                      : layout.startsWith("rgba") ? 4
                                                  : 3;
        const OIIO::TypeDesc type = layout.endsWith("8")         ? OIIO::TypeDesc::UINT8
                                    : layout.startsWith("float") ? OIIO::TypeDesc::FLOAT
                                                                 : OIIO::TypeDesc::UINT16;
        OIIO::ImageSpec spec = sourceSpec(n, type);
        spec.attribute("Compression", "lzw");
        spec.attribute("oiio:BitsPerSample", int(type.size() * 8));
        spec.attribute("ICCProfile:profile_description", "what the reader saw");
        if (layout.startsWith("tiled")) spec.tile_width = spec.tile_height = 8;
        if (parts.contains("wide")) embed(bytesOf(wideGamutProfile()))(spec);
        if (parts.contains("grey")) embed(bytesOf(greyProfile()))(spec);
        for (const QString& p : parts)
            if (p.startsWith("named:")) spec.attribute("oiio:ColorSpace", p.mid(6).toStdString());

        const ImageOutputPlan plan = planImageOutput(spec, optionsFrom(options));
        QCOMPARE(plan.spec.nchannels, channels);
        QCOMPARE(int(plan.spec.format.size() * 8), bits);
        QVERIFY(plan.spec.channelformats.empty());
        QCOMPARE(plan.spec.alpha_channel, channels == 2 || channels == 4 ? channels - 1 : -1);
        QCOMPARE(int(plan.spec.channelnames.size()), channels);
        QCOMPARE(plan.spec.tile_width, 0);
        QCOMPARE(plan.spec.tile_height, 0);
        QCOMPARE(plan.optimiseJpegCoding, optimise);
        QCOMPARE(attributeText(plan.spec, "ICCProfile:profile_description"), QStringLiteral("-"));
        for (const QString& a : attributes) {
            const QString name = a.section('=', 0, 0), want = a.section('=', 1);
            if (name == "ICCProfile" && want != "-") {
                const QByteArray expected = want == "source"
                                                ? attributeBytes(spec, "ICCProfile")
                                                : outputProfileBytes(want.toStdString());
                QVERIFY(!expected.isEmpty());
                QCOMPARE(attributeBytes(plan.spec, "ICCProfile"), expected);
            } else {
                QCOMPARE(attributeText(plan.spec, name), want);
            }
        }
    }

    void planRefusals_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("no format")
            << 3 << QStringList{"COLOR_SPACE=Apple RGB"} << "missing save option IMAGE_FORMAT";
        QTest::newRow("jpeg without quality")
            << 3 << QStringList{"IMAGE_FORMAT=JPEG", "JPEG_FORMAT=JPEG_OPTIMIZE"}
            << "missing save option JPEG_QUALITY";
        QTest::newRow("jpeg without coding")
            << 3 << QStringList{"IMAGE_FORMAT=JPEG", "JPEG_QUALITY=JPEG_QUALITYBAD"}
            << "missing save option JPEG_FORMAT";
        QTest::newRow("tiff without bit depth")
            << 3 << QStringList{"IMAGE_FORMAT=TIFF", "TIFF_COMPRESSION=TIFF_LZW"}
            << "missing save option TIFF_BITDEPTH";
        QTest::newRow("png without compression")
            << 3 << QStringList{"IMAGE_FORMAT=PNG", "PNG_BITDEPTH=8"}
            << "missing save option PNG_COMPRESSION";
        QTest::newRow("five channels") << 5 << QStringList() << "wrong channels";
    }

    void planRefusals() {
        QFETCH(int, channels);
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        try {
            planImageOutput(sourceSpec(channels, OIIO::TypeDesc::UINT8), optionsFrom(options));
            QFAIL("not refused");
        } catch (const ProgramError& e) {
            QCOMPARE(QString(e.what()), message);
        }
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("sourceChannels");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        for (const QString& space : outputColourSpaceNames()) {
            const QString cs = "COLOR_SPACE=" + space;
            const QString tag = space.section(' ', 0, 0);
            QTest::newRow(qPrintable(tag + " png 8 rgba"))
                << "png" << 4 << space
                << QStringList{"IMAGE_FORMAT=PNG", "PNG_COMPRESSION=PNG_DEFAULT",
                               "PNG_INTERLACE=PNG_NONE", "PNG_BITDEPTH=8", cs}
                << 4 << 8;
            QTest::newRow(qPrintable(tag + " png 16 rgb"))
                << "png" << 3 << space
                << QStringList{"IMAGE_FORMAT=PNG", "PNG_COMPRESSION=PNG_Z_BEST_SPEED",
                               "PNG_INTERLACE=PNG_NONE", "PNG_BITDEPTH=16", cs}
                << 3 << 16;
            QTest::newRow(qPrintable(tag + " tif 8 rgb"))
                << "tif" << 3 << space
                << QStringList{"IMAGE_FORMAT=TIFF", "TIFF_COMPRESSION=TIFF_LZW", "TIFF_BITDEPTH=8",
                               cs}
                << 3 << 8;
            QTest::newRow(qPrintable(tag + " tif 16 rgba"))
                << "tif" << 4 << space
                << QStringList{"IMAGE_FORMAT=TIFF", "TIFF_COMPRESSION=TIFF_NONE",
                               "TIFF_BITDEPTH=16", cs}
                << 4 << 16;
            QTest::newRow(qPrintable(tag + " jpg of rgba"))
                << "jpg" << 4 << space
                << QStringList{"IMAGE_FORMAT=JPEG", "JPEG_QUALITY=JPEG_QUALITYSUPERB",
                               "JPEG_FORMAT=JPEG_OPTIMIZE", cs}
                << 3 << 8;
        }
        QTest::newRow("path only, no profile, jpg") << "jpg" << 3 << "" << QStringList() << 3 << 8;
        QTest::newRow("path only, no profile, png 16 rgba")
            << "png" << 4 << "" << QStringList() << 4 << 16;
    }

    // The file holds the working image converted into its profile as Little CMS converts it, the
    // profile itself and the layout asked for.
    void roundTrip() {
        QFETCH(QString, suffix);
        QFETCH(int, sourceChannels);
        QFETCH(QString, space);
        QFETCH(QStringList, options);
        QFETCH(int, channels);
        QFETCH(int, bits);
        const cv::Mat work = workingImage(64, 32);
        const QString path = fixturePath("out." + suffix);
        std::string error;
        QVERIFY(writeImageFile(
            path.toStdString(), work,
            sourceSpec(sourceChannels,
                       OIIO::TypeDesc(bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16)),
            optionsFrom(options), &error));
        QVERIFY(error.empty());
        const ReadBack r = readBack(path);
        QVERIFY(r.ok);
        QCOMPARE(r.spec.width, 64);
        QCOMPARE(r.spec.height, 32);
        QCOMPARE(r.spec.nchannels, channels);
        QCOMPARE(int(r.spec.format.size() * 8), bits);
        const QByteArray icc = attributeBytes(r.spec, "ICCProfile");
        QCOMPARE(icc, outputProfileBytes(space.toStdString()));
        if (suffix != "png" && !space.isEmpty())
            QCOMPARE(attributeText(r.spec, "Exif:ColorSpace"), space == kSrgb ? "1" : "65535");

        const std::vector<int> want = expectedSamples(work, icc, channels, bits == 16);
        const bool jpeg = suffix == "jpg";
        const QString mismatch = compareSamples(r, want, jpeg ? 3 : 0, jpeg);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        if (!space.isEmpty() && space != kSrgb) {
            // the profile matters: the same image in sRGB differs
            const std::vector<int> srgb =
                expectedSamples(work, outputProfileBytes(kSrgb), channels, bits == 16);
            QVERIFY(!compareSamples(r, srgb, bits == 8 ? 8 : 2000, jpeg).isEmpty());
        }
    }

    // Reading a file back after saving it unchanged gives the working image it came from.
    void readWriteLoop_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("channels");
        QTest::addColumn<OIIO::TypeDesc>("type");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("png 16 rgba")
            << "png" << 4 << OIIO::TypeDesc(OIIO::TypeDesc::UINT16) << "" << 0;
        QTest::newRow("tif 8 rgb")
            << "tif" << 3 << OIIO::TypeDesc(OIIO::TypeDesc::UINT8) << "" << 0;
        QTest::newRow("tif 16 wide gamut, in gamut")
            << "tif" << 3 << OIIO::TypeDesc(OIIO::TypeDesc::UINT16) << "wide" << 64;
        QTest::newRow("png 8 wide gamut, in gamut")
            << "png" << 3 << OIIO::TypeDesc(OIIO::TypeDesc::UINT8) << "wide" << 1;
        QTest::newRow("png grey 8")
            << "png" << 1 << OIIO::TypeDesc(OIIO::TypeDesc::UINT8) << "" << 0;
        QTest::newRow("png grey+alpha 16")
            << "png" << 2 << OIIO::TypeDesc(OIIO::TypeDesc::UINT16) << "" << 64;
        QTest::newRow("tif grey 8 grey profile")
            << "tif" << 1 << OIIO::TypeDesc(OIIO::TypeDesc::UINT8) << "grey" << 1;
    }

    void readWriteLoop() {
        QFETCH(QString, suffix);
        QFETCH(int, channels);
        QFETCH(OIIO::TypeDesc, type);
        QFETCH(QString, profile);
        QFETCH(int, tolerance);
        const int w = 19, h = 7;
        const double top = type == OIIO::TypeDesc::UINT8 ? 255 : 65535;
        // Wide-gamut samples stay near grey, inside the working space's gamut.
        const double low = profile == "wide" ? 0.35 : 0, span = profile == "wide" ? 0.3 : 1;
        std::vector<double> v(size_t(w) * h * channels);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = std::round((low + span * std::fmod(i * 0.137, 1.0)) * top);
        Attributes attrs;
        if (profile == "wide") attrs = embed(bytesOf(wideGamutProfile()));
        if (profile == "grey") attrs = embed(bytesOf(greyProfile()));
        const QString source = writeImage("source." + suffix, w, h, channels, type, v, attrs);
        cv::Mat first, second;
        OIIO::ImageSpec spec, again;
        QVERIFY(readImageFile(source.toStdString(), first, spec));
        const QString saved = fixturePath("saved." + suffix);
        QVERIFY(writeImageFile(saved.toStdString(), first, spec, optionsFrom({})));
        const ReadBack r = readBack(saved);
        QCOMPARE(r.spec.nchannels, channels);
        QCOMPARE(r.spec.format, type);
        QCOMPARE(attributeBytes(r.spec, "ICCProfile"), attributeBytes(spec, "ICCProfile"));
        QVERIFY(!fileBytes(saved).contains("ICCProfile:")); // no stale account of the profile
        // The stored samples come back; a 16-bit round trip through the colour transforms may
        // move them by a few steps.
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c)
                    worst = std::max(worst, std::abs(r.at(x, y, c) -
                                                     int(v[(size_t(y) * w + x) * channels + c])));
        QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
        QVERIFY(readImageFile(saved.toStdString(), second, again));
        QCOMPARE(second.size(), first.size());
    }

    void formatOptionsTakeEffect_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("check");
        QTest::addColumn<int>("expected");
        const QStringList jpeg{"IMAGE_FORMAT=JPEG", "COLOR_SPACE=Apple RGB"};
        const QStringList tiff{"IMAGE_FORMAT=TIFF", "TIFF_BITDEPTH=8"};
        const QStringList png{"IMAGE_FORMAT=PNG", "PNG_BITDEPTH=8", "PNG_INTERLACE=PNG_NONE"};
        const QString optimize = "JPEG_FORMAT=JPEG_OPTIMIZE";
        // libjpeg scales the standard DC step 16 by the quality
        QTest::newRow("jpeg maximum")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYSUPERB", optimize} << "dc step"
            << 1;
        QTest::newRow("jpeg high")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYGOOD", optimize} << "dc step"
            << 6;
        QTest::newRow("jpeg normal")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYNORMAL", optimize} << "dc step"
            << 16;
        QTest::newRow("jpeg medium")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYAVERAGE", optimize}
            << "dc step" << 32;
        QTest::newRow("jpeg low") << "jpg"
                                  << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYBAD", optimize}
                                  << "dc step" << 80;
        QTest::newRow("jpeg optimized")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYGOOD", optimize} << "optimised"
            << 1;
        QTest::newRow("jpeg optimized is baseline")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYGOOD", optimize}
            << "progressive" << 0;
        QTest::newRow("jpeg neither coding")
            << "jpg" << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYGOOD", "JPEG_FORMAT=plain"}
            << "optimised" << 0;
        QTest::newRow("jpeg progressive")
            << "jpg"
            << jpeg + QStringList{"JPEG_QUALITY=JPEG_QUALITYGOOD", "JPEG_FORMAT=JPEG_PROGRESSIVE"}
            << "progressive" << 1;
        QTest::newRow("jpeg path only") << "jpg" << QStringList() << "optimised" << 0;
        QTest::newRow("tiff default")
            << "tif" << tiff + QStringList{"TIFF_COMPRESSION=TIFF_ADOBE_DEFLATE"}
            << "tiff:Compression" << 8;
        QTest::newRow("tiff adobe deflate")
            << "tif" << tiff + QStringList{"TIFF_COMPRESSION=TIFF_DEFLATE"} << "tiff:Compression"
            << 8;
        QTest::newRow("tiff none")
            << "tif" << tiff + QStringList{"TIFF_COMPRESSION=TIFF_NONE"} << "tiff:Compression" << 1;
        QTest::newRow("tiff lzw") << "tif" << tiff + QStringList{"TIFF_COMPRESSION=TIFF_LZW"}
                                  << "tiff:Compression" << 5;
        QTest::newRow("tiff 8 bits")
            << "tif" << tiff + QStringList{"TIFF_COMPRESSION=TIFF_LZW"} << "bits" << 8;
        QTest::newRow("tiff 16 bits")
            << "tif"
            << QStringList{"IMAGE_FORMAT=TIFF", "TIFF_BITDEPTH=16", "TIFF_COMPRESSION=TIFF_LZW"}
            << "bits" << 16;
        // zlib's header says how hard it tried: 0 fastest, 2 default, 3 best; level 0 stores
        QTest::newRow("png default")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_DEFAULT"} << "zlib level" << 2;
        QTest::newRow("png best speed")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_Z_BEST_SPEED"} << "zlib level" << 0;
        QTest::newRow("png best speed compresses")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_Z_BEST_SPEED"} << "stored" << 0;
        QTest::newRow("png default compression")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_Z_DEFAULT_COMPRESSION"}
            << "zlib level" << 2;
        QTest::newRow("png best compression")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_Z_Best_COMPRESSION"} << "zlib level"
            << 3;
        QTest::newRow("png no compression")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_Z_NO_COMPRESSION"} << "stored" << 1;
        QTest::newRow("png no level text")
            << "png" << png + QStringList{"PNG_COMPRESSION=PNG_Z_Best_COMPRESSION"} << "level text"
            << 0;
        QTest::newRow("png 16 bits")
            << "png"
            << QStringList{"IMAGE_FORMAT=PNG", "PNG_BITDEPTH=16", "PNG_INTERLACE=PNG_NONE",
                           "PNG_COMPRESSION=PNG_DEFAULT"}
            << "bits" << 16;
    }

    // Each choice shows in the written file's bytes, not only in its description.
    void formatOptionsTakeEffect() {
        QFETCH(QString, suffix);
        QFETCH(QStringList, options);
        QFETCH(QString, check);
        QFETCH(int, expected);
        const int w = 48, h = 40;
        cv::Mat work(h, w, CV_16UC4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t* p = work.ptr<uint16_t>(y) + 4 * x;
                p[0] = uint16_t(x * 1300 + (y % 3) * 4000);
                p[1] = uint16_t(y * 1500 + (x % 5) * 3000);
                p[2] = uint16_t((x * y * 97) % 65536);
                p[3] = 65535;
            }
        const QString path = fixturePath("options." + suffix);
        QVERIFY(writeImageFile(path.toStdString(), work, sourceSpec(3, OIIO::TypeDesc::UINT8),
                               optionsFrom(options)));
        const QByteArray bytes = fileBytes(path);
        const ReadBack r = readBack(path);
        QVERIFY(r.ok);
        int actual = -1;
        if (check == "dc step") {
            actual = jpegLumaDcStep(bytes);
        } else if (check == "optimised") {
            actual = jpegUsesStandardTables(bytes) ? 0 : 1;
            if (!options.isEmpty()) { // the markers survive the re-encoding
                QCOMPARE(attributeBytes(r.spec, "ICCProfile"), outputProfileBytes("Apple RGB"));
                QCOMPARE(attributeText(r.spec, "Exif:ColorSpace"), QStringLiteral("65535"));
            }
        } else if (check == "progressive") {
            actual = jpegSegments(bytes).contains(0xC2) ? 1 : 0;
            QCOMPARE(jpegSegments(bytes).contains(0xC0), actual == 0);
        } else if (check == "bits") {
            actual = int(r.spec.format.size() * 8);
        } else if (check == "zlib level") {
            actual = uchar(pngZlibStream(bytes)[1]) >> 6;
        } else if (check == "stored") {
            actual = ((uchar(pngZlibStream(bytes)[2]) >> 1) & 3) == 0 ? 1 : 0;
        } else if (check == "level text") {
            actual = bytes.contains("png:compressionLevel") ? 1 : 0;
        } else {
            actual = attributeText(r.spec, check).toInt();
        }
        QCOMPARE(actual, expected);
    }

    void inverseOrientation_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("o");
        for (int o = 1; o <= 8; ++o)
            QTest::newRow(qPrintable(QStringLiteral("tif %1").arg(o))) << "tif" << o;
        for (int o : {3, 6, 8})
            QTest::newRow(qPrintable(QStringLiteral("jpg %1").arg(o))) << "jpg" << o;
    }

    // A file read with an orientation and saved is stored as it was, with the same tag.
    void inverseOrientation() {
        QFETCH(QString, suffix);
        QFETCH(int, o);
        const bool jpeg = suffix == "jpg";
        const int W = jpeg ? 24 : 3, H = jpeg ? 16 : 2, block = jpeg ? 8 : 1;
        std::vector<double> v(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    v[(size_t(y) * W + x) * 3 + c] =
                        jpeg ? 20 + 40 * ((y / block) * (W / block) + x / block)
                             : 10 * (y * W + x) + 5 + c;
        const QString source =
            writeImage("turned." + suffix, W, H, 3, OIIO::TypeDesc::UINT8, v, orientationTag(o));
        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(source.toStdString(), image, spec));
        const QString saved = fixturePath("saved." + suffix);
        QVERIFY(writeImageFile(saved.toStdString(), image, spec, optionsFrom({})));
        const ReadBack r = readBack(saved);
        QVERIFY(r.ok);
        QCOMPARE(r.spec.width, W);
        QCOMPARE(r.spec.height, H);
        QCOMPARE(r.spec.get_int_attribute("Orientation", 1), o);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(std::abs(r.at(x, y, c) - int(v[(size_t(y) * W + x) * 3 + c])) <=
                                 (jpeg ? 3 : 0),
                             qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void alphaSamples_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("bits");
        QTest::newRow("tif 8") << "tif"
                               << "TIFF" << 8;
        QTest::newRow("tif 16") << "tif"
                                << "TIFF" << 16;
        QTest::newRow("png 8") << "png"
                               << "PNG" << 8;
        QTest::newRow("png 16") << "png"
                                << "PNG" << 16;
    }

    // 16-bit alpha becomes 8-bit by division by 257 or is copied; colour under transparent
    // pixels is not touched by premultiplication.
    void alphaSamples() {
        QFETCH(QString, suffix);
        QFETCH(QString, format);
        QFETCH(int, bits);
        const uint16_t alpha[] = {65535, 32896, 0, 1000, 257};
        cv::Mat work(1, 5, CV_16UC4);
        for (int x = 0; x < 5; ++x) {
            uint16_t* p = work.ptr<uint16_t>(0) + 4 * x;
            p[0] = 60000;
            p[1] = 30000;
            p[2] = 2570;
            p[3] = alpha[x];
        }
        const QString path = fixturePath("alpha." + suffix);
        const QString depth = QString::number(bits);
        const QStringList options =
            format == "TIFF" ? QStringList{"IMAGE_FORMAT=TIFF", "TIFF_COMPRESSION=TIFF_LZW",
                                           "TIFF_BITDEPTH=" + depth}
                             : QStringList{"IMAGE_FORMAT=PNG", "PNG_COMPRESSION=PNG_DEFAULT",
                                           "PNG_INTERLACE=PNG_NONE", "PNG_BITDEPTH=" + depth};
        QVERIFY(writeImageFile(path.toStdString(), work, sourceSpec(4, OIIO::TypeDesc::UINT16),
                               optionsFrom(options)));
        const ReadBack r = readBack(path);
        QCOMPARE(r.spec.nchannels, 4);
        QCOMPARE(r.spec.alpha_channel, 3);
        if (format == "TIFF") // marked as not premultiplied, as the samples are
            QCOMPARE(attributeText(r.spec, "oiio:UnassociatedAlpha"), QStringLiteral("1"));
        for (int x = 0; x < 5; ++x) {
            QCOMPARE(r.at(x, 0, 3), bits == 8 ? alpha[x] / 257 : int(alpha[x]));
            QCOMPARE(r.at(x, 0, 0), bits == 8 ? 60000 / 257 : 60000);
            QCOMPARE(r.at(x, 0, 2), bits == 8 ? 10 : 2570);
        }
    }

    void sourceLayouts_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("channels");
        QTest::addColumn<OIIO::TypeDesc>("type");
        QTest::addColumn<int>("tile");
        QTest::addColumn<int>("writtenChannels");
        QTest::addColumn<OIIO::TypeDesc>("writtenType");
        const OIIO::TypeDesc u8 = OIIO::TypeDesc::UINT8, u16 = OIIO::TypeDesc::UINT16,
                             f32 = OIIO::TypeDesc::FLOAT, f16 = OIIO::TypeDesc::HALF;
        QTest::newRow("float rgb tif") << "tif" << 3 << f32 << 0 << 3 << u16;
        QTest::newRow("half rgba tif") << "tif" << 4 << f16 << 0 << 4 << u16;
        QTest::newRow("tiled rgb 16 tif") << "tif" << 3 << u16 << 16 << 3 << u16;
        QTest::newRow("tiled grey 8 tif") << "tif" << 1 << u8 << 16 << 1 << u8;
        QTest::newRow("grey jpg") << "jpg" << 1 << u8 << 0 << 1 << u8;
        QTest::newRow("grey+alpha png") << "png" << 2 << u8 << 0 << 2 << u8;
    }

    // Sources the old layout table could not write: float samples become 16-bit, tiles go,
    // grey is written as grey.
    void sourceLayouts() {
        QFETCH(QString, suffix);
        QFETCH(int, channels);
        QFETCH(OIIO::TypeDesc, type);
        QFETCH(int, tile);
        QFETCH(int, writtenChannels);
        QFETCH(OIIO::TypeDesc, writtenType);
        const int w = 21, h = 17;
        std::vector<double> v(size_t(w) * h * channels);
        const bool isFloat = type == OIIO::TypeDesc::FLOAT || type == OIIO::TypeDesc::HALF;
        const double top = type == OIIO::TypeDesc::UINT8 ? 255 : isFloat ? 1 : 65535;
        const bool jpeg = suffix == "jpg";
        for (size_t i = 0; i < v.size(); ++i) {
            const double f = jpeg ? 0.5 : std::fmod(i * 0.071, 1.0);
            v[i] = isFloat ? std::round(f * 1024) / 1024 : std::round(f * top);
        }
        const QString source = writeImage("layout." + suffix, w, h, channels, type, v, {}, tile);
        cv::Mat image;
        OIIO::ImageSpec spec;
        QVERIFY(readImageFile(source.toStdString(), image, spec));
        const QString saved = fixturePath("saved." + suffix);
        zrqtest::StderrCapture err;
        QVERIFY(writeImageFile(saved.toStdString(), image, spec, optionsFrom({})));
        QVERIFY(!err.take().contains("wrong channels"));
        const ReadBack r = readBack(saved);
        QVERIFY(r.ok);
        QCOMPARE(r.spec.nchannels, writtenChannels);
        QCOMPARE(r.spec.format, writtenType);
        QCOMPARE(r.spec.tile_width, 0);
        const double scale = writtenType == OIIO::TypeDesc::UINT8 ? 255 : 65535;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < writtenChannels; ++c) {
                    const double want = v[(size_t(y) * w + x) * channels + c] / top * scale;
                    QVERIFY2(std::abs(r.at(x, y, c) - want) <= (jpeg      ? 2
                                                                : isFloat ? 2
                                                                          : 1),
                             qPrintable(QStringLiteral("%1,%2,%3: %4 want %5")
                                            .arg(x)
                                            .arg(y)
                                            .arg(c)
                                            .arg(r.at(x, y, c))
                                            .arg(want)));
                }
    }

    void failedWrites_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("target"); // in the test folder
        QTest::addColumn<QString>("line");   // on standard error
        QTest::addColumn<QString>("reason");
        // The line names the step that failed: opening, coding (its writer's close), writing.
        QTest::newRow("parent is a regular file") << "parent"
                                                  << "plain.txt/out.png"
                                                  << "Could not open "
                                                  << "DIR/plain.txt is not a folder";
        QTest::newRow("no writer for the extension") << "original"
                                                     << "photo.xyz"
                                                     << "Could not open "
                                                     << "";
        QTest::newRow("jpeg beyond its size limit")
            << "huge"
            << "photo.jpg"
            << "Error closing "
            << "Maximum supported image dimension is 65500 pixels";
        QTest::newRow("writer refuses the size") << "icon"
                                                 << "photo.ico"
                                                 << "Error closing "
                                                 << "";
        QTest::newRow("target is a folder") << "folder"
                                            << "album.png"
                                            << "Could not open "
                                            << "PATH is a folder";
        QTest::newRow("corrupt embedded profile")
            << "badprofile"
            << "photo.png"
            << "Could not do color conversion because of empty transform"
            << "empty transform";
        QTest::newRow("missing option") << "option"
                                        << "photo.jpg"
                                        << "Could not write "
                                        << "missing save option JPEG_QUALITY";
        QTest::newRow("five channels") << "channels"
                                       << "photo.tif"
                                       << "Could not write "
                                       << "wrong channels";
        QTest::newRow("not a working image") << "mat"
                                             << "photo.png"
                                             << "Could not write "
                                             << "not a working image";
        // Read-only for every user, root included.
        QTest::newRow("a read-only file") << "readonly"
                                          << "photo.png"
                                          << "Could not open "
                                          << "the file PATH cannot be written: Permission denied";
        QTest::newRow("a write the disk lost") << "lostend"
                                               << "photo.png"
                                               << "Could not read back "
                                               << "the file written holds ...";
        QTest::newRow("the temporary file swapped for a pipe") << "swapped"
                                                               << "photo.png"
                                                               << "Could not replace "
                                                               << "the temporary file ...";
    }

    // A failed write reports itself and leaves what was at the path, and no temporary file.
    void failedWrites() {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(QString, line);
        QFETCH(QString, reason);
        const QString dir = fixturePath("failed");
        QDir().mkpath(dir);
        QFile plain(dir + "/plain.txt");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a folder");
        plain.close();
        const QString path = dir + "/" + target;
        const QByteArray original = "the original file";
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind != "parent") {
            QFile::remove(path); // a row before may have left it read-only
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
        }
        const QStringList before = folderEntries(dir);

        cv::Mat work = workingImage(kind == "huge"   ? 70000
                                    : kind == "icon" ? 300
                                                     : 16,
                                    kind == "huge" ? 1 : 16);
        const int channels = kind == "channels" ? 5 : 3;
        OIIO::ImageSpec spec = sourceSpec(channels, OIIO::TypeDesc::UINT8);
        SaveOptions options = optionsFrom({});
        if (kind == "badprofile") embed(QByteArray(600, '\x11'))(spec);
        if (kind == "option")
            options = optionsFrom({"IMAGE_FORMAT=JPEG", "JPEG_FORMAT=JPEG_OPTIMIZE"});
        if (kind == "mat") work = cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3));
        if (kind == "readonly") QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        if (kind == "lostend") FileCommit::setFaults({-1, 0, 16, false});
        QByteArray pipe;
        if (kind == "swapped")
            FileCommit::setAfterSync([&pipe](const QByteArray& temporary) {
                pipe = temporary;
                ::unlink(temporary.constData());
                ::mkfifo(temporary.constData(), 0600);
            });

        zrqtest::StderrCapture err;
        std::string error;
        QVERIFY(!writeImageFile(path.toStdString(), work, spec, options, &error));
        const QByteArray log = err.take();
        const QByteArray expected =
            line.startsWith("Could not do") ? line.toUtf8() : (line + path).toUtf8();
        QVERIFY2(log.count(expected) == 1, log.constData());
        QVERIFY(!error.empty());
        QVERIFY2(log.contains(QByteArray::fromStdString(error)), log.constData());
        const QString said = QString::fromStdString(error);
        const QString want = QString(reason).replace("PATH", path).replace("DIR", dir);
        if (want.endsWith("..."))
            QVERIFY2(said.startsWith(want.chopped(3)), qPrintable(said));
        else if (!want.isEmpty())
            QCOMPARE(said, want);

        // What took the temporary file's place is not the save's to remove.
        if (!pipe.isEmpty()) QVERIFY(::unlink(pipe.constData()) == 0);
        QCOMPARE(folderEntries(dir), before);
        if (kind == "folder")
            QVERIFY(QFileInfo(path).isDir());
        else if (kind != "parent")
            QCOMPARE(fileBytes(path), original);
    }

    // A write that stops part-way, through the sink's own failure or on a nearly full disk: the
    // original stays byte for byte, the reason is the system's, and nothing is left behind.
    void writesThatFailPartWay_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("smallDisk");
        for (const char* suffix : {"png", "jpg", "tif"}) {
            QTest::addRow("%s, the sink fails after 4 KB", suffix) << suffix << false;
            QTest::addRow("%s, 8 KB left on a tmpfs", suffix) << suffix << true;
        }
    }

    void writesThatFailPartWay() {
        QFETCH(QString, suffix);
        QFETCH(bool, smallDisk);
        std::optional<SmallDisk> disk;
        QString dir = fixturePath("partway");
        if (smallDisk) {
            disk.emplace("disk");
            ZRQ_REQUIRE_SMALL_DISK(*disk);
            dir = disk->path();
        }
        QDir().mkpath(dir);
        const QString path = dir + "/photo." + suffix;
        const OIIO::ImageSpec spec = sourceSpec(3, OIIO::TypeDesc::UINT8);
        QVERIFY(writeImageFile(path.toStdString(), workingImage(16, 16), spec, optionsFrom({})));
        const QByteArray original = fileBytes(path);
        if (disk)
            QVERIFY(disk->fillLeaving(8192));
        else
            FileCommit::setFaults({4096, ENOSPC});
        const QStringList before = folderEntries(dir);

        zrqtest::StderrCapture err;
        std::string error;
        QVERIFY(!writeImageFile(path.toStdString(), noiseImage(256, 256), spec, optionsFrom({}),
                                &error));
        const QByteArray log = err.take();
        QCOMPARE(QString::fromStdString(error), QStringLiteral("No space left on device"));
        QVERIFY2(
            log.contains("Could not write " + path.toUtf8() + ", error = No space left on device"),
            log.constData());
        QCOMPARE(fileBytes(path), original);
        QCOMPARE(folderEntries(dir), before);
    }

    // The written file is read back before it replaces the old one: an end that the disk lost,
    // cut off or read as zeros, is caught and nothing is replaced.
    void readBackCatchesALostEnd_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("hole");
        QTest::addColumn<QString>("reason");
        for (const char* suffix : {"png", "jpg", "tif"}) {
            QTest::addRow("%s cut short", suffix) << suffix << false << "the file written holds";
            QTest::addRow("%s ending in zeros", suffix)
                << suffix << true << "the file written does not hold";
        }
    }

    void readBackCatchesALostEnd() {
        QFETCH(QString, suffix);
        QFETCH(bool, hole);
        QFETCH(QString, reason);
        const QString dir = fixturePath("lostend");
        QDir().mkpath(dir);
        const QString path = dir + "/photo." + suffix;
        const OIIO::ImageSpec spec = sourceSpec(3, OIIO::TypeDesc::UINT8);
        QVERIFY(writeImageFile(path.toStdString(), workingImage(16, 16), spec, optionsFrom({})));
        const QByteArray original = fileBytes(path);
        const QStringList before = folderEntries(dir);

        FileCommit::setFaults({-1, 0, 2048, hole});
        zrqtest::StderrCapture err;
        std::string error;
        QVERIFY(!writeImageFile(path.toStdString(), noiseImage(256, 256), spec, optionsFrom({}),
                                &error));
        err.take();
        QVERIFY2(QString::fromStdString(error).startsWith(reason), error.c_str());
        QCOMPARE(fileBytes(path), original);
        QCOMPARE(folderEntries(dir), before);
    }

    // A format without alpha is written with the colour channels the plan says, and reads back so.
    void formatWithoutAlpha() {
        const QString path = fixturePath("noalpha.pnm");
        QVERIFY(writeImageFile(path.toStdString(), workingImage(16, 16),
                               sourceSpec(4, OIIO::TypeDesc::UINT8), optionsFrom({})));
        QCOMPARE(readBack(path).spec.nchannels, 3);
    }

    // Saving over a file keeps its permissions; a new file gets what the umask allows; a link is
    // followed and stays a link.
    void replacedFiles() {
        const QString dir = fixturePath("replace");
        QDir().mkpath(dir);
        const cv::Mat work = workingImage(16, 16);
        const OIIO::ImageSpec spec = sourceSpec(3, OIIO::TypeDesc::UINT8);

        const QString existing = dir + "/existing.png";
        QVERIFY(writeImageFile(existing.toStdString(), work, spec, optionsFrom({})));
        QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0640) == 0);
        QVERIFY(writeImageFile(existing.toStdString(), work, spec, optionsFrom({})));
        QCOMPARE(fileMode(existing), mode_t(0640));

        const mode_t old = ::umask(027);
        const QString fresh = dir + "/fresh.png";
        const bool written = writeImageFile(fresh.toStdString(), work, spec, optionsFrom({}));
        ::umask(old);
        QVERIFY(written);
        QCOMPARE(fileMode(fresh), mode_t(0640));

        const QString link = dir + "/link.png";
        QVERIFY(QFile::link(existing, link));
        QVERIFY(writeImageFile(link.toStdString(), workingImage(8, 8), spec, optionsFrom({})));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readBack(existing).spec.width, 8);
        QCOMPARE(folderEntries(dir), QStringList({"existing.png", "fresh.png", "link.png"}));
    }

    // A new photo in a folder whose default access list keeps others out gets what the list
    // gives, as any file made there: others may not read it, whatever the umask.
    void newPhotoInAFolderWithADefaultList() {
        const QString dir = fixturePath("listed");
        QDir().mkpath(dir);
        ZRQ_REQUIRE_ACL(setDefaultAcl(dir, "u::rwx,g::r-x,o::---"));
        const QString path = dir + "/private.png";
        const mode_t old = ::umask(0);
        const bool written = writeImageFile(path.toStdString(), workingImage(16, 16),
                                            sourceSpec(3, OIIO::TypeDesc::UINT8), optionsFrom({}));
        ::umask(old);
        QVERIFY(written);
        QCOMPARE(fileMode(path), mode_t(0640));
    }
};

ZRQ_TEST_MAIN(ImageWriteTest)
#include "imagewrite_test.moc"
