/*
 * Builds the one-line description of an opened image, keeps the recent-file list in order and
 * completes save names that no image writer would accept. The functions share no state: lists and
 * paths come in as arguments and the result is a new value, so a caller has to keep what is
 * returned.
 */
#include "fileinfo.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <OpenImageIO/imageio.h>

namespace {

// The explanation OpenImageIO puts in parentheses after a number ("4.97085 (f/5.6)").
QString explanation(QString text) {
    const int close = text.indexOf(QLatin1Char(')'));
    if (close >= 0) text.remove(close, 1);
    const int open = text.indexOf(QLatin1Char('('));
    // Without an opening parenthesis the search gives -1, so the copy starts at 0 and the text
    // comes back whole.
    return text.mid(open + 1);
}

// Texts come quoted: "Canon" -> Canon.
QString unquoted(const QString& text) {
    // The outer two characters go unchecked, so the text must really be quoted.
    return text.mid(1, text.size() - 2);
}

} // namespace

QString imageInformationText(const QString& path, const QMap<QString, QString>& m) {
    QString info = QFileInfo(path).fileName();
    const QString aperture = m.value(QStringLiteral("Exif:ApertureValue"));
    if (!aperture.isEmpty()) info += QStringLiteral(", ") + explanation(aperture);
    const QString shutter = m.value(QStringLiteral("Exif:ShutterSpeedValue"));
    if (!shutter.isEmpty()) info += QStringLiteral(", ") + explanation(shutter);
    QString iso = m.value(QStringLiteral("Exif:PhotographicSensitivity"));
    if (iso.isEmpty()) iso = m.value(QStringLiteral("Exif:ISOSpeedRatings"));
    if (!iso.isEmpty()) info += QStringLiteral(", ISO ") + iso;

    QString make = m.value(QStringLiteral("Make"));
    const QString model = m.value(QStringLiteral("Model"));
    const QString upper = make.toUpper();
    // The make is still quoted here, hence a search inside it. For these two makes, or none, the
    // model stands alone.
    if (make.isEmpty() || upper.contains(QLatin1String("CANON")) ||
        upper.contains(QLatin1String("NIKON"))) {
        if (!model.isEmpty()) info += QStringLiteral(", ") + unquoted(model);
    } else {
        make = unquoted(make);
        if (make.toUpper().contains(QLatin1String("CASIO"))) make = QStringLiteral("CASIO");
        info += QStringLiteral(", ") + make;
        if (!model.isEmpty()) info += QStringLiteral(" ") + unquoted(model);
    }
    return info;
}

QStringList withRecentFile(QStringList recent, const QString& path) {
    recent.removeAll(path);
    // A new path on a full list of 12 makes 13 and the oldest goes; a listed path was removed
    // above, so it only moves forward.
    recent.prepend(path);
    while (recent.size() > kMaxRecentFiles) recent.removeLast();
    return recent;
}

// Order is kept; a link whose target is gone counts as missing.
QStringList existingFiles(const QStringList& recent) {
    QStringList kept;
    for (const QString& f : recent)
        if (QFileInfo::exists(f)) kept << f;
    return kept;
}

namespace {

// The first "*.ext" of a filter entry, without "*.".
QString firstExtension(const QString& filter) {
    // "*.tiff *.tif" gives "tiff"; "*.*" gives nothing.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool writerKnows(const QString& suffix) {
    if (suffix.isEmpty()) return false;
    // Creating an output only looks the format up; nothing is opened.
    const bool known = OIIO::ImageOutput::create(("x." + suffix).toStdString()) != nullptr;
    if (!known) OIIO::geterror(); // the lookup's complaint is no error of the program's
    return known;
}

} // namespace

QString pathWithWritableSuffix(const QString& path, const QString& chosenFilter,
                               const QString& filters) {
    const QFileInfo info(path);
    if (info.fileName().isEmpty() || writerKnows(info.suffix())) return path;
    QString extension = firstExtension(chosenFilter);
    if (extension.isEmpty()) extension = firstExtension(filters);
    if (extension.isEmpty()) return path;
    // The extension is appended, not swapped: "shot.v2" with "*.jpg" chosen becomes "shot.v2.jpg".
    return path + QLatin1Char('.') + extension;
}
