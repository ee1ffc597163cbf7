// What a folder holds, to compare before and after: every entry below it by relative path, a
// file with its bytes, a folder as "<dir>", a link as "<link> target" (never followed).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

namespace zrqtest {

inline QMap<QString, QByteArray> fileTree(const QString& root) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString key = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
            tree[key] = "<link> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            tree[key] = "<dir>";
        } else {
            QFile f(path);
            tree[key] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
    }
    return tree;
}

// Writes a file (and its folder); false when it cannot.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A preset file as the writer lays it out, with one element per (name, Mod, strength in
// thousandths) and the given format version.
struct PresetSpec {
    QString name;
    int mod = 1;
    int strength = 0;
};

inline QByteArray presetFileText(const QVector<PresetSpec>& presets,
                                 const QByteArray& version = "6.0.0") {
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n    <BrisoltLabs>\n"
                      "        <BrisoltQuenvar Version=\"" +
                      version + "\">\n";
    for (const PresetSpec& p : presets) {
        QByteArray element = p.name.toUtf8();
        element.replace(' ', '_');
        text += "            <" + element + " NAME=\"" + p.name.toUtf8() + "\" Mod=\"" +
                QByteArray::number(p.mod) + "\" GoodFor=\"RAW\" AUTHOR=\"someone\">\n" +
                "                <Parameters Overall_Strength=\"" + QByteArray::number(p.strength) +
                "\" Correct_Black_Level=\"1000\" Banding_Width=\"20000\"/>\n" + "            </" +
                element + ">\n";
    }
    text += "        </BrisoltQuenvar>\n    </BrisoltLabs>\n</root>\n";
    return text;
}

} // namespace zrqtest
