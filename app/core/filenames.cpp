#include "filenames.h"

#include <QFile>
#include <QTextCodec>
#include <QUrl>

namespace {

// The length of the UTF-8 sequence at s (of n bytes left) and its code point, or 0 when the
// bytes there are not one well-formed sequence. A sequence that would decode to one of the
// escape characters counts as not UTF-8 too: its bytes are escaped one by one, so that decoding
// never makes an escape character that would encode to something else.
int utf8Sequence(const unsigned char* s, int n, uint& codePoint) {
    const unsigned c = s[0];
    const int length = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || length > n) return 0;
    static const uint lead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const uint least[] = {0, 0, 0x80, 0x800, 0x10000};
    uint cp = c & lead[length];
    for (int k = 1; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (cp >= kEscapedByteBase + 0x80 && cp <= kEscapedByteBase + 0xFF) return 0;
    codePoint = cp;
    return length;
}

class FileNameCodec : public QTextCodec {
public:
    QByteArray name() const override { return "UTF-8 with escaped bytes"; }
    // Not UTF-8's number: Qt then asks this codec whether a listed name decodes (it always does).
    int mibEnum() const override { return -106; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState*) const override {
        const auto* s = reinterpret_cast<const unsigned char*>(in);
        QString out;
        out.reserve(length);
        for (int i = 0; i < length;) {
            uint cp = 0;
            const int n = utf8Sequence(s + i, length - i, cp);
            if (n == 0) {
                out += QChar(ushort(kEscapedByteBase + s[i]));
                ++i;
                continue;
            }
            if (cp >= 0x10000) {
                out += QChar(QChar::highSurrogate(cp));
                out += QChar(QChar::lowSurrogate(cp));
            } else {
                out += QChar(ushort(cp));
            }
            i += n;
        }
        return out;
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override {
        QByteArray out;
        out.reserve(length);
        int run = 0; // start of the text not yet converted
        for (int i = 0; i < length; ++i) {
            const ushort u = in[i].unicode();
            if (u < kEscapedByteBase + 0x80 || u > kEscapedByteBase + 0xFF) continue;
            out += QString::fromRawData(in + run, i - run).toUtf8();
            out += char(u - kEscapedByteBase);
            run = i + 1;
        }
        out += QString::fromRawData(in + run, length - run).toUtf8();
        return out;
    }
};

} // namespace

void installFileNameEncoding() {
    static FileNameCodec* codec = nullptr;
    if (codec) return;
    QTextCodec* locale = QTextCodec::codecForLocale();
    if (!locale || locale->mibEnum() != 106) return;
    // Qt keeps every codec made for the whole run and deletes them at its end.
    codec = new FileNameCodec;
    QTextCodec::setCodecForLocale(codec);
}

QString localFileOf(const QUrl& url) {
    if (!url.isLocalFile()) return url.toLocalFile();
    return QFile::decodeName(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}
