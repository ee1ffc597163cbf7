#include "presetfile.h"

#include "appidentity.h"
#include "filecommit.h"
#include "prompts.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The preset element's attributes in writing order.
enum class Kind { Text, WrittenText, Number, Mod, Thumb };
struct PresetAttribute {
    const char* name;
    Kind kind;
    QString PresetData::*text;
    int32_t PresetData::*number;
};
const PresetAttribute kPresetAttributes[] = {
    {"NAME", Kind::Text, &PresetData::NAME, nullptr},
    {"AUTHOR", Kind::Text, &PresetData::AUTHOR, nullptr},
    {"AuthorID", Kind::Text, &PresetData::AuthorID, nullptr},
    {"WEBURL", Kind::Text, &PresetData::WEBURL, nullptr},
    {"DESCRIPTION", Kind::Text, &PresetData::DESCRIPTION, nullptr},
    {"SEQNUM", Kind::Number, nullptr, &PresetData::SEQNUM},
    {"Mod", Kind::Mod, nullptr, nullptr},
    {"THUMBURL", Kind::Thumb, &PresetData::THUMBURL, nullptr},
    {"CreationDate", Kind::Text, &PresetData::CreationDate, nullptr},
    {"GoodFor", Kind::WrittenText, &PresetData::GoodFor, nullptr},
    {"AlsoGoodFor", Kind::WrittenText, &PresetData::AlsoGoodFor, nullptr},
    {"MyRating", Kind::Number, nullptr, &PresetData::MyRating},
    {"SharedRating", Kind::Number, nullptr, &PresetData::SharedRating},
    {"CATEGORY", Kind::Text, &PresetData::CATEGORY, nullptr},
    {"CAMERA", Kind::Text, &PresetData::CAMERA, nullptr},
    {"ISO", Kind::Text, &PresetData::ISO, nullptr},
    {"IMAGETYPE", Kind::Text, &PresetData::IMAGETYPE, nullptr},
};

// The Parameters attributes in writing order: each value is stored as thousandths.
struct ParamAttribute {
    const char* name;
    double piParam::*real;
    int32_t piParam::*code;
};
const ParamAttribute kParamAttributes[] = {
    {"Overall_Strength", &piParam::MST, nullptr},    {"Reduce_Blur", &piParam::MDB, nullptr},
    {"Recover_Detail", &piParam::MAG, nullptr},      {"Mode", nullptr, &piParam::RMD},
    {"Adjust_Shadow", &piParam::ASN, nullptr},       {"Adjust_Highlight", &piParam::AHN, nullptr},
    {"Adjust_Red", &piParam::NRB, nullptr},          {"Adjust_Blue", &piParam::NGD, nullptr},
    {"Add_Grain", &piParam::AAG, nullptr},           {"Clean_Color", &piParam::ACC, nullptr},
    {"Correct_Black_Level", &piParam::NCB, nullptr}, {"Debanding_Mode", nullptr, &piParam::DMD},
    {"Banding_Width", &piParam::DSS, nullptr},
};

const QString kParameters = QStringLiteral("Parameters");
const QString kVersion = QStringLiteral("Version");

// XML 1.0 has no way to write most control characters, nor unpaired surrogates: they are left
// out rather than making the file unreadable.
QString xmlText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        const bool ok = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                        (u >= 0xE000 && u <= 0xFFFD);
        if (ok) out += c;
    }
    return out;
}

int versionFigure(const QStringRef& version, int index) {
    if (version.size() <= index) return 0;
    const QChar c = version.at(index);
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : 0;
}

void readPresetAttributes(const QXmlStreamAttributes& attributes, PresetData& item) {
    for (const PresetAttribute& a : kPresetAttributes) {
        const QStringRef v = attributes.value(QLatin1String(a.name));
        switch (a.kind) {
        case Kind::Text:
        case Kind::Thumb:
            item.*a.text = v.toString();
            break;
        case Kind::Number:
            item.*a.number = v.toInt();
            break;
        case Kind::Mod:
            item.Mod = v.toInt() != 0;
            break;
        case Kind::WrittenText:
            break;
        }
    }
}

// A missing or non-numeric value reads as 0; the record is then checked as a whole.
piParam readParameterAttributes(const QXmlStreamAttributes& attributes) {
    piParam p = piParam::defaults();
    for (const ParamAttribute& a : kParamAttributes) {
        const QStringRef v = attributes.value(QLatin1String(a.name));
        if (a.code) {
            p.*a.code = v.toInt() / 1000;
        } else {
            bool ok = false;
            const double d = v.toDouble(&ok);
            p.*a.real = ok ? d / 1000 : 0.0;
        }
    }
    return withFiniteValues(p);
}

// The reader's way through a document, shared by reading and by taking a preset out: to the
// version element (the first element whose name starts with the prefix), then over that
// element's children, the candidates for presets. Anything deeper in a child, and anything
// after the version element, is passed over.
class PresetWalk {
public:
    PresetWalk(QXmlStreamReader& xml, const QString& prefix) : xml(xml), prefix(prefix) {}

    bool toVersionElement() {
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name().startsWith(prefix)) return true;
        }
        return false;
    }

    // To the start tag of the version element's next child; false at its end or the document's.
    bool toChild() {
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) return true;
            if (xml.isEndElement()) return false;
        }
        return false;
    }

    // From a child's start tag through its end tag. Its parameters are those of a Parameters
    // element met as its first element (into *parameters when given). False when the document
    // broke off inside it.
    bool readChild(bool& hasParameters, piParam* parameters) {
        hasParameters = false;
        bool first = true;
        for (int depth = 1; !xml.atEnd();) {
            xml.readNext();
            if (xml.isStartElement()) {
                if (depth == 1 && first && xml.name() == kParameters) {
                    hasParameters = true;
                    if (parameters) *parameters = readParameterAttributes(xml.attributes());
                }
                first = false;
                ++depth;
            } else if (xml.isEndElement() && --depth == 0) {
                return true;
            }
        }
        return false;
    }

private:
    QXmlStreamReader& xml;
    const QString& prefix;
};

// What a child of the version element is: a preset carries a NAME, or Parameters, or both; an
// element with neither is something else and passed over; a preset needs a name to be listed.
enum class ChildKind { Other, Preset, Unnamed };
ChildKind childKind(const QXmlStreamAttributes& attributes, bool hasParameters) {
    const bool named = attributes.hasAttribute(QLatin1String("NAME"));
    if (!named && !hasParameters) return ChildKind::Other;
    return attributes.value(QLatin1String("NAME")).trimmed().isEmpty() ? ChildKind::Unnamed
                                                                       : ChildKind::Preset;
}

// Why the XML stopped being readable, for the user.
QString xmlProblem(const QXmlStreamReader& xml) {
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return QStringLiteral("the file is cut off at line %1").arg(xml.lineNumber());
    return QStringLiteral("it is not well-formed XML (line %1: %2)")
        .arg(xml.lineNumber())
        .arg(xml.errorString());
}

// Truncated toward zero without losing one to the value's binary form (2.01 is "2010", not
// "2009"), and saturated, so that no value can overflow the 32-bit text the format holds.
QString thousandths(double v) {
    if (std::isnan(v)) return QStringLiteral("0");
    const double t = std::trunc(v * 1000.0 + (v < 0 ? -1e-6 : 1e-6));
    return QString::number(int32_t(std::clamp(t, double(INT32_MIN), double(INT32_MAX))));
}

void writePresetElement(QXmlStreamWriter& xml, const PresetData& item) {
    xml.writeStartElement(presetElementName(item.NAME));
    for (const PresetAttribute& a : kPresetAttributes) {
        QString v;
        switch (a.kind) {
        case Kind::Text:
        case Kind::WrittenText:
            v = item.*a.text;
            break;
        case Kind::Number:
            v = QString::number(item.*a.number);
            break;
        case Kind::Mod:
            v = QStringLiteral("1");
            break;
        case Kind::Thumb:
            break;
        }
        xml.writeAttribute(QLatin1String(a.name), xmlText(v));
    }
    // Whatever the record holds, the file gets values the reader accepts as they are.
    const piParam p = withFiniteValues(item.parameters);
    xml.writeEmptyElement(kParameters);
    for (const ParamAttribute& a : kParamAttributes)
        xml.writeAttribute(QLatin1String(a.name),
                           a.code ? thousandths(double(p.*a.code)) : thousandths(p.*a.real));
    xml.writeEndElement();
}

} // namespace

void writeErrorLine(const QString& text) {
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool fileFailure(const char* what, const QString& path, const QString& reason, QString* why) {
    writeErrorLine(QStringLiteral("Error: ") + QLatin1String(what) + QLatin1Char(' ') + path +
                   QStringLiteral(": ") + reason);
    if (why) *why = reason;
    return false;
}

bool readWholeFile(const QString& path, QByteArray* bytes, QString* why) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        *bytes = file.readAll();
        if (file.error() == QFileDevice::NoError) return true;
    }
    return fileFailure("Cannot read file", path, file.errorString(), why);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* why) {
    std::string error;
    if (commitFileBytes(path, bytes, error)) return true;
    return fileFailure("Cannot write file", path, QString::fromLocal8Bit(error.c_str()), why);
}

QString presetElementName(const QString& name) {
    QString out = name;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                        (u >= '0' && u <= '9') || u == '_' || u == '-' || u == '.';
        if (!ok) c = QLatin1Char('_');
    }
    // A name starts with a letter or "_" ("-", "." and digits only follow).
    if (out.isEmpty() || !(out.at(0).isLetter() || out.at(0) == QLatin1Char('_')))
        out.prepend(QLatin1Char('_'));
    return out;
}

PresetFileReader::PresetFileReader(QString prefix, Sink add)
    : prefix(std::move(prefix)), add(std::move(add)) {}

int PresetFileReader::readPresetFile(const QString& path) {
    report_ = PresetReadReport();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fileFailure("Cannot read file", path, file.errorString(), &report_.problem);
        return 0;
    }
    QXmlStreamReader xml(&file);
    PresetWalk walk(xml, prefix);
    int& count = report_.read;
    if (walk.toVersionElement()) {
        const QStringRef version = xml.attributes().value(kVersion);
        const int major = versionFigure(version, 0);
        const int minor = versionFigure(version, 1);
        if (major < 4) {
            PromptRequest r;
            r.title = QStringLiteral(ZRQ_PRODUCT);
            r.text = QCoreApplication::translate(
                "PresetFileReader",
                "<p>Cannot import preset. \nThe preset format is not compatible with the plug-in.");
            r.iconPicture = QStringLiteral(":/resources/myApp_icon.png");
            r.buttons = {{QStringLiteral("Ok"), QString()}};
            r.defaultCode = QStringLiteral("Ok");
            Prompts::ask(r);
            report_.incompatible = true;
            return 0;
        }
        while (walk.toChild()) {
            PresetData item;
            const QXmlStreamAttributes attributes = xml.attributes();
            readPresetAttributes(attributes, item);
            bool hasParameters = false;
            // An entry cut off by a broken document is not handed on half read.
            if (!walk.readChild(hasParameters, &item.parameters)) {
                ++report_.skipped;
                break;
            }
            const ChildKind kind = childKind(attributes, hasParameters);
            if (kind == ChildKind::Unnamed) {
                ++report_.skipped;
                if (report_.problem.isEmpty())
                    report_.problem = QStringLiteral("a preset without a name");
            }
            if (kind != ChildKind::Preset) continue;
            item.versionMajor = major;
            item.versionMinor = minor;
            item.path = path;
            item.indexInFile = count;
            add(item);
            ++count;
        }
    } else if (!xml.hasError() && file.error() == QFileDevice::NoError) {
        report_.problem =
            QStringLiteral("it is not a preset file (it has no %1 element)").arg(prefix);
    }
    if (xml.hasError()) {
        // Whatever stopped the reading goes first: it is why the rest is missing.
        report_.problem = file.size() == 0 ? QStringLiteral("the file is empty") : xmlProblem(xml);
        writeErrorLine(QStringLiteral("Error: Failed to parse file ") + path +
                       QStringLiteral(": ") + xml.errorString());
    }
    if (file.error() != QFileDevice::NoError)
        fileFailure("Cannot read file", path, file.errorString(), &report_.problem);
    if (count == 0 && report_.problem.isEmpty())
        report_.problem = QStringLiteral("it holds no presets");
    return count;
}

bool PresetFileWriter::writePresetFile(const QString& path, const PresetData& item) {
    return writePresetsFile(path, {item});
}

bool PresetFileWriter::writePresetsFile(const QString& path, const QVector<PresetData>& items) {
    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("root"));
    xml.writeStartElement(QStringLiteral("BrisoltLabs"));
    xml.writeStartElement(QStringLiteral("BrisoltQuenvar"));
    xml.writeAttribute(kVersion, QStringLiteral("%1.%2.%3").arg(6).arg(0).arg(0));
    for (const PresetData& item : items) writePresetElement(xml, item);
    xml.writeEndDocument();

    error_.clear();
    if (xml.hasError())
        return fileFailure("Cannot write file", path,
                           QStringLiteral("the preset cannot be written as XML"), &error_);
    return writeFileAtomically(path, document, &error_);
}

bool removePresetFromFile(const QString& path, const QString& prefix, int index,
                          const QString& name, QString* why, PresetRemovalStep* failedStep) {
    const auto doing = [failedStep](PresetRemovalStep step) {
        if (failedStep) *failedStep = step;
    };
    doing(PresetRemovalStep::Reading);
    QByteArray source;
    if (!readWholeFile(path, &source, why)) return false;
    const auto parseError = [&](const QXmlStreamReader& xml) {
        return fileFailure("Failed to parse file", path, xml.errorString(), why);
    };

    // Where each preset element starts, found as the reader finds them. A start tag always
    // takes up characters, so the offset after it names it.
    QXmlStreamReader xml(source);
    PresetWalk walk(xml, prefix);
    QVector<qint64> starts;
    bool named = false;
    if (walk.toVersionElement()) {
        while (walk.toChild()) {
            const QXmlStreamAttributes attributes = xml.attributes();
            const qint64 start = xml.characterOffset();
            bool hasParameters = false;
            if (!walk.readChild(hasParameters, nullptr)) break;
            if (childKind(attributes, hasParameters) != ChildKind::Preset) continue;
            if (starts.size() == index) named = attributes.value(QLatin1String("NAME")) == name;
            starts << start;
        }
    }
    if (xml.hasError()) return parseError(xml);
    if (index < 0 || index >= starts.size() || !named) {
        writeErrorLine(QStringLiteral("Error: Cannot find preset ") + name +
                       QStringLiteral(" in file ") + path);
        if (why) *why = QStringLiteral("the file no longer holds this preset");
        return false;
    }
    if (starts.size() == 1) {
        doing(PresetRemovalStep::Removing);
        QFile file(path);
        if (file.remove()) return true;
        return fileFailure("Cannot remove file", path, file.errorString(), why);
    }

    // Everything else is copied token by token; the preset's element goes whole.
    QByteArray document;
    QXmlStreamWriter out(&document);
    QXmlStreamReader in(source);
    int skipDepth = 0;
    while (!in.atEnd()) {
        in.readNext();
        if (in.hasError()) return parseError(in);
        if (skipDepth > 0) {
            skipDepth += in.isStartElement() ? 1 : in.isEndElement() ? -1 : 0;
            continue;
        }
        if (in.isStartElement() && in.characterOffset() == starts[index]) {
            skipDepth = 1;
            continue;
        }
        out.writeCurrentToken(in);
    }
    doing(PresetRemovalStep::Rewriting);
    return writeFileAtomically(path, document, why);
}
