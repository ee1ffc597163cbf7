// Output names of a folder batch: five rule slots, each giving one piece of the name (the source
// file's base name in some letter case, a serial number, an underscore, today's date or
// nothing), joined without separator. Rules are known by their display texts, which are also
// what the set-up dialog lists; the settings store their indexes.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace batchnaming {

constexpr int kRuleCount = 15;
constexpr int kSlotCount = 5;
constexpr int kNoneRule = kRuleCount - 1;
constexpr int kFirstSerialRule = 3;
constexpr int kLastSerialRule = 6;

// The display texts in index order, untranslated.
const QStringList& ruleNames();
// The index of a display text (exact, case-sensitive), or -1.
int ruleIndex(const QString& text);

// The stored form's default: slot 0 "Document Name", slots 1 to 4 "None".
QStringList defaultStoredRules();
// The slots' rule indexes from the stored list; an entry that is missing or not an index in
// 0..14 takes that slot's default.
QVector<int> storedRuleIndexes(const QVariant& stored);

// The zeros a serial rule (3 to 6) puts in front of a number of value v: the rule's digit count
// less the digits of v, compared as a signed value (so -5 gets them like 5).
QString serialZeros(int rule, qint64 v);

// One slot's piece for the source base name, the slot's rule text and serial number n; the
// date rules use `date`. A text that names no rule gives an empty piece.
QString namingRulePartText(const QString& baseName, const QString& ruleText, qint64 n,
                           const QDate& date = QDate::currentDate());
// The output name without extension: the pieces of every slot, slot 0 first.
QString buildOutputBaseName(const QString& baseName, const QStringList& ruleTexts, qint64 n,
                            const QDate& date = QDate::currentDate());

// True when no slot holds a document-name or serial rule: every file would get the same name.
bool namesEveryFileAlike(const QStringList& ruleTexts);

// The source file name up to its first dot, and the text after its last dot (case kept).
QString sourceBaseName(const QString& fileName);
QString sourceSuffix(const QString& fileName);

// The serial field's text as a starting number: a decimal integer, else 0.
int startingNumber(const QString& text);

} // namespace batchnaming
