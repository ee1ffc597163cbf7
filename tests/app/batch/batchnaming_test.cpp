// Output names of a batch: each rule's piece, serial numbers with their zeros, letter case, the
// pieces joined, the source's base name and suffix, stored rules that are malformed, and the
// rule sets that would give every file one name.
#include "batchnaming.h"
#include "zrqtest.h"

#include <QCoreApplication>

using namespace batchnaming;

namespace {

// Day and month differ and both need a leading zero, so swapped fields or lost padding would show:
// mmdd gives 0206, ddmm gives 0602.
const QDate kDay(2016, 2, 6);

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data. The
// names and types in QFETCH must match the columns declared there.
class BatchNamingTest : public QObject {
    Q_OBJECT

private slots:
    void rulePieces_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("base");
        // The column is qint64, so the rows write their numbers with LL; Qt Test rejects a value
        // whose type differs from its column's.
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("piece");
        // Mixed case, so that the three document name rules give three different texts.
        const QString base = QStringLiteral("Img_0042");
        QTest::newRow("document name kept") << "Document Name" << base << 1LL << "Img_0042";
        QTest::newRow("document name lower") << "document name" << base << 1LL << "img_0042";
        QTest::newRow("document name upper") << "DOCUMENT NAME" << base << 1LL << "IMG_0042";
        QTest::newRow("1 digit") << "1 Digit Serial Number" << base << 7LL << "7";
        // The digit count is a minimum width: longer numbers are never cut.
        QTest::newRow("1 digit, long number") << "1 Digit Serial Number" << base << 123LL << "123";
        QTest::newRow("2 digits below 10") << "2 Digit Serial Number" << base << 5LL << "05";
        QTest::newRow("2 digits at 10") << "2 Digit Serial Number" << base << 10LL << "10";
        // The zeros go in front of the minus sign, and a negative number gets as many as a
        // one-digit number would: one here, and three for -12 under the four-digit rule.
        QTest::newRow("2 digits, negative") << "2 Digit Serial Number" << base << -5LL << "0-5";
        QTest::newRow("3 digits below 10") << "3 Digit Serial Number" << base << 1LL << "001";
        QTest::newRow("3 digits below 100") << "3 Digit Serial Number" << base << 11LL << "011";
        QTest::newRow("3 digits at 100") << "3 Digit Serial Number" << base << 100LL << "100";
        // Zero is padded like any other one-digit number.
        QTest::newRow("3 digits, zero") << "3 Digit Serial Number" << base << 0LL << "000";
        QTest::newRow("4 digits below 10") << "4 Digit Serial Number" << base << 9LL << "0009";
        QTest::newRow("4 digits below 100") << "4 Digit Serial Number" << base << 42LL << "0042";
        QTest::newRow("4 digits below 1000") << "4 Digit Serial Number" << base << 999LL << "0999";
        QTest::newRow("4 digits, longer number")
            << "4 Digit Serial Number" << base << 12345LL << "12345";
        QTest::newRow("4 digits, negative") << "4 Digit Serial Number" << base << -12LL << "000-12";
        QTest::newRow("underscore") << "_ (underscore)" << base << 1LL << "_";
        // The date rules depend on neither the base name nor the number, only on the day passed
        // in.
        QTest::newRow("mmddyy") << "mmddyy (date)" << base << 1LL << "020616";
        QTest::newRow("mmdd") << "mmdd (date)" << base << 1LL << "0206";
        QTest::newRow("yyyymmdd") << "yyyymmdd (date)" << base << 1LL << "20160206";
        QTest::newRow("yymmdd") << "yymmdd (date)" << base << 1LL << "160206";
        QTest::newRow("ddmmyy") << "ddmmyy (date)" << base << 1LL << "060216";
        QTest::newRow("ddmm") << "ddmm (date)" << base << 1LL << "0602";
        QTest::newRow("none") << "None" << base << 1LL << "";
        QTest::newRow("empty slot") << "" << base << 1LL << "";
        // The document name rules differ only in letter case, so a rule must match exactly; an
        // unknown one adds nothing, just as None does.
        QTest::newRow("another letter case names no rule") << "document Name" << base << 1LL << "";
    }

    void rulePieces() {
        QFETCH(QString, rule);
        QFETCH(QString, base);
        QFETCH(qint64, n);
        QFETCH(QString, piece);
        // The day is passed in, so the expected texts hold whenever the test runs.
        QCOMPARE(namingRulePartText(base, rule, n, kDay), piece);
    }

    void outputNames_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("name");
        const QStringList nameSerial{"Document Name", "_ (underscore)", "3 Digit Serial Number",
                                     "None", "None"};
        // The pieces are joined in slot order with nothing between them; the underscore comes from
        // its own rule. IMG_0042, _ and 001 make the name, and the suffix keeps its capitals.
        QTest::newRow("first completed file")
            << "IMG_0042.JPG" << nameSerial << 1LL << "IMG_0042_001.JPG";
        QTest::newRow("eleventh completed file")
            << "IMG_0042.JPG" << nameSerial << 11LL << "IMG_0042_011.JPG";
        // The part between the first and last dots belongs to neither piece, so 2016 is lost.
        QTest::newRow("base up to the first dot, suffix after the last")
            << "IMG.2016.tif" << QStringList{"Document Name", "None", "None", "None", "None"} << 1LL
            << "IMG.tif";
        QTest::newRow("serial first, date last")
            << "a.png"
            << QStringList{"2 Digit Serial Number", "_ (underscore)", "DOCUMENT NAME",
                           "_ (underscore)", "yymmdd (date)"}
            << 3LL << "03_A_160206.png";
        // With no piece at all the base name is empty and only the dot and suffix remain.
        QTest::newRow("all none") << "a.jpg" << QStringList{"None", "None", "None", "None", "None"}
                                  << 1LL << ".jpg";
    }

    void outputNames() {
        QFETCH(QString, file);
        QFETCH(QStringList, rules);
        QFETCH(qint64, n);
        QFETCH(QString, name);
        // The dot is added here, so neither the built name nor sourceSuffix may bring its own.
        QCOMPARE(buildOutputBaseName(sourceBaseName(file), rules, n, kDay) + "." +
                     sourceSuffix(file),
                 name);
    }

    // Settings store rules as positions in this table, written as text. Moving a rule would change
    // what saved settings mean, which the fixed positions 0 and 7 and the stored defaults guard
    // against.
    void ruleTable() {
        QCOMPARE(ruleNames().size(), kRuleCount);
        QCOMPARE(ruleIndex("Document Name"), 0);
        QCOMPARE(ruleIndex("_ (underscore)"), 7);
        QCOMPARE(ruleIndex("None"), kNoneRule);
        QCOMPARE(ruleIndex("none"), -1);
        QCOMPARE(defaultStoredRules(), QStringList({"0", "14", "14", "14", "14"}));
    }

    // Whatever the settings hold, each slot gets a rule: a bad entry takes its slot's default.
    void storedRules_data() {
        // The first slot defaults to 0, the document name, and the other four to 14.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVector<int>>("indexes");
        QTest::newRow("five good entries")
            << QVariant(QStringList{"3", "7", "0", "14", "10"}) << QVector<int>{3, 7, 0, 14, 10};
        QTest::newRow("spaces around entries")
            << QVariant(QStringList{" 3", "7 ", "0", "14", "10"}) << QVector<int>{3, 7, 0, 14, 10};
        QTest::newRow("fewer than five")
            << QVariant(QStringList{"5", "7"}) << QVector<int>{5, 7, 14, 14, 14};
        // Entries after the fifth are dropped, even valid ones.
        QTest::newRow("more than five")
            << QVariant(QStringList{"1", "2", "3", "4", "5", "6"}) << QVector<int>{1, 2, 3, 4, 5};
        // 14 is accepted in the rows above, so 15 is the first index past the end. It stands in
        // the first slot and therefore turns into 0, while the other bad entries turn into 14.
        QTest::newRow("out of range and words")
            << QVariant(QStringList{"15", "-1", "abc", "", "2.5"})
            << QVector<int>{0, 14, 14, 14, 14};
        // A plain string counts as a list with one entry.
        QTest::newRow("one plain text")
            << QVariant(QString("6")) << QVector<int>{6, 14, 14, 14, 14};
        QTest::newRow("nothing stored") << QVariant() << QVector<int>{0, 14, 14, 14, 14};
    }

    void storedRules() {
        QFETCH(QVariant, stored);
        QFETCH(QVector<int>, indexes);
        QCOMPARE(storedRuleIndexes(stored), indexes);
    }

    // Only a document name or a serial number can tell two files of a batch apart; dates and
    // underscores are the same for all of them.
    void sameNameForEveryFile_data() {
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<bool>("alike");
        QTest::newRow("all none") << QStringList{"None", "None", "None", "None", "None"} << true;
        QTest::newRow("dates and underscores")
            << QStringList{"mmdd (date)", "_ (underscore)", "ddmmyy (date)", "None", "None"}
            << true;
        // Without slots every name is empty, so the answer is the same as for all None.
        QTest::newRow("no slots") << QStringList{} << true;
        // The deciding rule is in the last slot and in lower case, so a check that stopped early
        // or knew only one spelling would fail.
        QTest::newRow("document name in the last slot")
            << QStringList{"None", "None", "None", "None", "document name"} << false;
        QTest::newRow("a serial number")
            << QStringList{"mmdd (date)", "4 Digit Serial Number", "None", "None", "None"} << false;
    }

    void sameNameForEveryFile() {
        QFETCH(QStringList, rules);
        QFETCH(bool, alike);
        QCOMPARE(namesEveryFileAlike(rules), alike);
    }

    // Text that gives no int yields 0, which is also what a typed 0 would give.
    void startingNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::newRow("one") << "1" << 1;
        // Leading zeros are not kept; the width of the output comes from the serial number rule.
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        // Larger than 2147483647, so it counts as unreadable instead of being cut to its low 32
        // bits.
        QTest::newRow("beyond 32 bits") << "99999999999" << 0;
    }

    void startingNumbers() {
        QFETCH(QString, text);
        QFETCH(int, n);
        QCOMPARE(startingNumber(text), n);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
ZRQ_TEST_MAIN_WITH(QCoreApplication, BatchNamingTest)
#include "batchnaming_test.moc"
