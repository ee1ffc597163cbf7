/*
 * Turns what start-up is handed (command-line tokens, resource bytes, a font id) into plain
 * answers; the functions keep no state and call none of each other, so their order is free.
 */
#include "startup.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cstring>

QString instanceKey(const char* firstToken) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(firstToken), QCryptographicHash::Md5).toHex());
}

// argc is checked before each token is read, so an empty command line falls through to Standalone.
Road chooseRoad(int argc, const char* const* argv) {
    if (argc >= 1 && (std::strcmp(argv[0], "Brisolt_Quenvar") == 0 ||
                      std::strcmp(argv[0], "Brisolt Quenvar") == 0))
        return Road::Plugin;
    if (argc >= 2 && std::strcmp(argv[1], "-orvandesk") == 0) return Road::Plugin;
    return Road::Standalone;
}

bool acceptedImageSuffix(const QString& fileName) {
    const QString s = QFileInfo(fileName).suffix().toUpper();
    return s == QLatin1String("JPG") || s == QLatin1String("TIF") || s == QLatin1String("PNG") ||
           s == QLatin1String("JPEG") || s == QLatin1String("TIFF");
}

QString styleSheetText(const QByteArray& resource) {
    const int nul = resource.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? resource : resource.left(nul));
}

QString applicationFontFamily(int fontId) {
    // Qt reports a font it could not register as -1.
    return fontId < 0 ? QStringLiteral("Lucida Sans Unicode")
                      : QStringLiteral("Open Sans Semibold");
}
