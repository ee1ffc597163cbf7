/*
 * Turns naming rules into pieces of an output name and joins them. A rule travels as its display
 * text: ruleIndex finds its position in ruleNames, and that index picks the branch in
 * namingRulePartText, which buildOutputBaseName calls for one slot after another. Stored settings
 * hold indexes instead, and storedRuleIndexes checks them on the way in.
 */
#include "batchnaming.h"

#include <algorithm>

namespace batchnaming {

namespace {

// Date rules 8 to 13, in index order.
const char* const kDateFormats[] = {"MMddyy", "MMdd", "yyyyMMdd", "yyMMdd", "ddMMyy", "ddMM"};
constexpr int kFirstDateRule = 8;
constexpr int kUnderscoreRule = 7;

} // namespace

const QStringList& ruleNames() {
    // The position in this list is the rule's index, so the order must match the constants in the
    // header and the cases in namingRulePartText; moving an entry would also change what already
    // stored settings mean.
    static const QStringList names = {QStringLiteral("Document Name"),
                                      QStringLiteral("document name"),
                                      QStringLiteral("DOCUMENT NAME"),
                                      QStringLiteral("1 Digit Serial Number"),
                                      QStringLiteral("2 Digit Serial Number"),
                                      QStringLiteral("3 Digit Serial Number"),
                                      QStringLiteral("4 Digit Serial Number"),
                                      QStringLiteral("_ (underscore)"),
                                      QStringLiteral("mmddyy (date)"),
                                      QStringLiteral("mmdd (date)"),
                                      QStringLiteral("yyyymmdd (date)"),
                                      QStringLiteral("yymmdd (date)"),
                                      QStringLiteral("ddmmyy (date)"),
                                      QStringLiteral("ddmm (date)"),
                                      QStringLiteral("None")};
    return names;
}

int ruleIndex(const QString& text) {
    return ruleNames().indexOf(text);
}

QStringList defaultStoredRules() {
    QStringList rules{QStringLiteral("0")};
    for (int slot = 1; slot < kSlotCount; ++slot) rules << QString::number(kNoneRule);
    return rules;
}

QVector<int> storedRuleIndexes(const QVariant& stored) {
    const QStringList entries = stored.toStringList();
    const QStringList defaults = defaultStoredRules();
    QVector<int> indexes;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        bool ok = false;
        const int v = slot < entries.size() ? entries[slot].trimmed().toInt(&ok) : -1;
        // The range test keeps a bad entry from becoming an index past the names: a stored list of
        // 7 and 99 gives 7, 14, 14, 14, 14.
        indexes << (ok && v >= 0 && v < kRuleCount ? v : defaults[slot].toInt());
    }
    return indexes;
}

QString serialZeros(int rule, qint64 v) {
    if (rule <= kFirstSerialRule || rule > kLastSerialRule) return QString();
    const int digits = rule - kFirstSerialRule + 1;
    // Counting stops at 4, the widest rule, so 12345 gets no zeros. Rule 5 with 42 wants 3 digits,
    // has 2 and yields one zero, giving 042.
    const int shown = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : 4;
    return QString(std::max(digits - shown, 0), QLatin1Char('0'));
}

QString namingRulePartText(const QString& baseName, const QString& ruleText, qint64 n,
                           const QDate& date) {
    const int rule = ruleIndex(ruleText);
    switch (rule) {
    case 0:
        return baseName;
    case 1:
        return baseName.toLower();
    case 2:
        return baseName.toUpper();
    case kUnderscoreRule:
        return QStringLiteral("_");
    default:
        break;
    }
    // An unknown text has index -1 and fails both range tests, as None does, so it ends as an
    // empty piece.
    if (rule >= kFirstSerialRule && rule <= kLastSerialRule)
        return serialZeros(rule, n) + QString::number(n);
    if (rule >= kFirstDateRule && rule < kNoneRule)
        return date.toString(QString::fromLatin1(kDateFormats[rule - kFirstDateRule]));
    return QString();
}

QString buildOutputBaseName(const QString& baseName, const QStringList& ruleTexts, qint64 n,
                            const QDate& date) {
    QString name;
    for (const QString& rule : ruleTexts) name += namingRulePartText(baseName, rule, n, date);
    return name;
}

bool namesEveryFileAlike(const QStringList& ruleTexts) {
    for (const QString& text : ruleTexts) {
        const int rule = ruleIndex(text);
        // Indexes 0 to 6 depend on the file or its number; the others, unknown texts included, do
        // not.
        if (rule >= 0 && rule <= kLastSerialRule) return false;
    }
    return true;
}

QString sourceBaseName(const QString& fileName) {
    // With sourceSuffix, which looks for the last dot, a middle part drops out: scan.v2.tif gives
    // scan and tif, and .x.png gives an empty base name.
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

QString sourceSuffix(const QString& fileName) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

int startingNumber(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

} // namespace batchnaming
