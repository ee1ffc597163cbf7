/*
 * Writes test images through OpenImageIO and makes damaged variants of them by editing or cutting
 * their bytes. writeImage is the base: writeDeclaredSize lets it produce a 16 x 16 file, reads
 * that back, patches the size fields for its format and stores the result under the wanted name.
 * Names are relative to the test's root folder, and the writers return the full path. A file that
 * cannot be created, opened or, for raw bytes, written ends the test process through qFatal.
 */
#include "imagefixtures.h"

#include "zrqtest.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace zrqtest {

namespace {

// CRC-32 of PNG chunks.
quint32 crc32(const QByteArray& data) {
    quint32 c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Stores `bytes` bytes of value at pos, most significant first or last.
void put(QByteArray& b, int pos, quint32 value, int bytes, bool bigEndian) {
    // Storing 0x0102 in 2 bytes big-endian puts 02 at pos + 1 and then 01 at pos.
    for (int k = 0; k < bytes; ++k)
        b[pos + (bigEndian ? bytes - 1 - k : k)] = char((value >> (8 * k)) & 0xFF);
}

// PNG: the IHDR chunk's size fields, its checksum made anew.
void declarePngSize(QByteArray& png, int width, int height) {
    const int ihdr = 8; // after the signature: length, "IHDR", data, crc
    put(png, ihdr + 8, quint32(width), 4, true);
    put(png, ihdr + 12, quint32(height), 4, true);
    // The checksum covers the chunk type and its 13 data bytes but not the length, and has to come
    // after both sizes are in place. With a stale one a reader could reject the file for the
    // checksum instead of the size.
    put(png, ihdr + 8 + 13, crc32(png.mid(ihdr + 4, 4 + 13)), 4, true);
}

// JPEG: the frame header (any SOFn) holds the height, then the width, after its precision.
void declareJpegSize(QByteArray& jpeg, int width, int height) {
    // Looks byte by byte from behind the two-byte start marker and patches the first frame header
    // found. C4, C8 and CC lie in the same range but are not frame headers. From the marker at i,
    // the length is at i + 2, the precision at i + 4, the height at i + 5 and the width at i + 7,
    // so each size can be 65535 at most.
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = uchar(jpeg[i + 1]);
        if (uchar(jpeg[i]) != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC)
            continue;
        put(jpeg, i + 5, quint32(height), 2, true);
        put(jpeg, i + 7, quint32(width), 2, true);
        return;
    }
}

// TIFF (little-endian, as OpenImageIO writes it): ImageWidth and ImageLength of the first IFD.
void declareTiffSize(QByteArray& tiff, int width, int height) {
    // Bytes 4 to 7 of the header give the directory's offset. There a 2-byte count comes first,
    // then entries of 12 bytes: tag, type at + 2, value at + 8.
    const quint32 ifd = qFromLittleEndian<quint32>(tiff.constData() + 4);
    const quint16 count = qFromLittleEndian<quint16>(tiff.constData() + ifd);
    for (int e = 0; e < count; ++e) {
        const int entry = int(ifd) + 2 + 12 * e;
        const quint16 tag = qFromLittleEndian<quint16>(tiff.constData() + entry);
        if (tag != 256 && tag != 257) continue;
        // Type 3 is a 16-bit value, of which only two bytes are written; such an entry can declare
        // no more than 65535.
        const bool isShort = qFromLittleEndian<quint16>(tiff.constData() + entry + 2) == 3;
        put(tiff, entry + 8, tag == 256 ? quint32(width) : quint32(height), isShort ? 2 : 4, false);
    }
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QString fixturePath(const QString& name) {
    return environment().root() + "/" + name;
}

QString writeImage(const QString& name, int w, int h, int n, OIIO::TypeDesc type,
                   const std::vector<double>& values, const Attributes& attrs, int tile) {
    const QString path = fixturePath(name);
    const std::string p = path.toStdString();
    // The writer is chosen by the file name's suffix.
    auto out = OIIO::ImageOutput::create(p);
    if (!out) qFatal("no writer for %s", p.c_str());
    OIIO::ImageSpec spec(w, h, n, type);
    if (tile) {
        spec.tile_width = spec.tile_height = tile;
    }
    if (n == 2 || n == 4) spec.alpha_channel = n - 1;
    // Declares the colours as not premultiplied, so that they are not taken for premultiplied
    // values when written.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // Runs after the defaults, so a test can override them, and before open, which takes the spec.
    if (attrs) attrs(spec);
    if (!out->open(p, spec)) qFatal("cannot open %s: %s", p.c_str(), out->geterror().c_str());
    // Samples are handed over as floats in 0..1 and OpenImageIO converts them to the file's type:
    // 90 in an 8-bit file goes in as 90 / 255. `values` must hold w * h * n numbers.
    std::vector<float> f(values.begin(), values.end());
    const double scale = type == OIIO::TypeDesc::UINT8    ? 255.0
                         : type == OIIO::TypeDesc::UINT16 ? 65535.0
                                                          : 1.0;
    for (float& v : f) v = float(v / scale);
    out->write_image(OIIO::TypeDesc::FLOAT, f.data());
    out->close();
    return path;
}

Attributes embed(const QByteArray& icc) {
    // The profile is captured by value, since the function runs later, inside writeImage.
    return [icc](OIIO::ImageSpec& s) {
        s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()),
                    icc.constData());
    };
}

Attributes orientationTag(int o) {
    return [o](OIIO::ImageSpec& s) { s.attribute("Orientation", o); };
}

QString writeBytes(const QString& name, const QByteArray& bytes) {
    const QString path = fixturePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString writeDeclaredSize(const QString& name, int width, int height) {
    // The prefix keeps the small file apart from the final one, and the unchanged suffix selects
    // the same format.
    const QString small =
        writeImage(QStringLiteral("declared-") + QFileInfo(name).fileName(), 16, 16, 3,
                   OIIO::TypeDesc::UINT8, std::vector<double>(16 * 16 * 3, 90));
    QByteArray bytes = fileBytes(small);
    QFile::remove(small);
    if (name.endsWith(QLatin1String(".png")))
        declarePngSize(bytes, width, height);
    else if (name.endsWith(QLatin1String(".jpg")))
        declareJpegSize(bytes, width, height);
    else
        declareTiffSize(bytes, width, height);
    return writeBytes(name, bytes);
}

// `source` is a full path while `name` is relative to the root. The length is rounded down: 0.5 of
// 1001 bytes keeps 500.
QString writeCutShort(const QString& source, const QString& name, double fraction) {
    const QByteArray bytes = fileBytes(source);
    return writeBytes(name, bytes.left(int(bytes.size() * fraction)));
}

} // namespace zrqtest
