// The preset file: what the writer writes, what the reader makes of files (its own and others'),
// the checks on values from outside, escaping, and writes that fail.
#include "acl.h"
#include "presetfile.h"
#include "prompts.h"
#include "zrqtest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <csignal>
#include <functional>
#include <limits>
#include <sys/resource.h>

namespace {

// NaN compares unequal to itself, so a preset holding it could not be checked with ==. It is used
// where the expected result is the text in the written file.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a parameter set from the defaults, so that a row states just the fields that differ from
// them. A changed default therefore shifts what the rows expect as well as what they write.
piParam record(const std::function<void(piParam&)>& change) {
    piParam p = piParam::defaults();
    change(p);
    return p;
}

// The outcome of one read. count is what the reader returned and entries is what it delivered
// through its callback, so tests can check that the two agree. err is whatever went to standard
// error meanwhile.
struct ReadResult {
    int count = 0;
    QVector<PresetData> entries;
    QByteArray err;
};

// Reads a file with the program's reader. The capture starts before the reader exists, so messages
// from its construction are caught too, and the callback appends to r as each preset arrives. The
// name passed is the prefix looked for in the version element: BrisoltQuenvar6 matches,
// brisoltquenvar does not.
ReadResult readBack(const QString& path) {
    ReadResult r;
    zrqtest::StderrCapture capture;
    PresetFileReader reader(QStringLiteral("BrisoltQuenvar"),
                            [&r](const PresetData& d) { r.entries << d; });
    r.count = reader.readPresetFile(path);
    r.err = capture.take();
    return r;
}

// Plain joining; nothing is created or checked. An empty name gives the folder itself with a
// trailing slash, which the unreadable and failing-write tests make use of.
QString fixturePath(const QString& name) {
    return zrqtest::environment().root() + QStringLiteral("/tmp/") + name;
}

// Opening with WriteOnly truncates, so rows that reuse one name start from a clean file. The QFile
// closes as it goes out of scope, so the content is on its way to the file system before the
// caller reads the path.
QString writeText(const QString& name, const QByteArray& content) {
    const QString path = fixturePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the fixture %s", qPrintable(path));
    f.write(content);
    return path;
}

// Returns an empty array both for an empty file and for one that cannot be opened, so callers
// first check that the write succeeded or follow up with another check.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A preset with every field filled.
PresetData fullPreset() {
    PresetData d;
    d.NAME = QStringLiteral("Soft Skin");
    d.AUTHOR = QStringLiteral("Ana Example");
    d.AuthorID = QStringLiteral("ana-01");
    d.WEBURL = QStringLiteral("http://example.org/p?a=1&b=2");
    d.DESCRIPTION = QStringLiteral("Portraits at high ISO.\nKeeps skin texture.");
    d.SEQNUM = 7;
    // Mod does not survive the trip: the written file carries Mod="1" even for this false, and
    // compareTexts expects true.
    d.Mod = false;
    d.THUMBURL = QStringLiteral("thumb.png");
    d.CreationDate = QStringLiteral("2016-02-26");
    d.GoodFor = QStringLiteral("JPEG-Normal");
    d.AlsoGoodFor = QStringLiteral("RAW");
    d.MyRating = 4;
    d.SharedRating = -2;
    d.CATEGORY = QStringLiteral("MyBrisolt");
    d.CAMERA = QStringLiteral("Some Camera X1");
    d.ISO = QStringLiteral("3200");
    d.IMAGETYPE = QStringLiteral("JPEG-High Quality");
    d.relativeFlag = 1;
    d.parameters = record([](piParam& p) {
        // The file holds whole thousandths: 0.4567 becomes 456.7, is cut to 456 and comes back as
        // 0.456.
        p.MST = 0.4567;
        p.NRB = -0.25;
        p.NGD = 0.75;
        p.ASN = -1;
        p.AHN = 0.33;
        p.ACC = 0.5;
        // In double arithmetic 2.01 * 1000 is 2009.9999999999998, which a bare cast would cut to
        // 2009. The layout test expects 2010, so the writer's truncation has to tolerate this
        // rounding error.
        p.NCB = 2.01;
        p.MAG = 0.29;
        p.MDB = 0.57;
        p.AAG = 1;
        p.DMD = 3;
        p.DSS = 12.5;
    });
    return d;
}

// The texts that come back from a written file: all but the written-only ones and THUMBURL.
void compareTexts(const PresetData& got, const PresetData& want) {
    QCOMPARE(got.NAME, want.NAME);
    QCOMPARE(got.AUTHOR, want.AUTHOR);
    QCOMPARE(got.AuthorID, want.AuthorID);
    QCOMPARE(got.WEBURL, want.WEBURL);
    QCOMPARE(got.DESCRIPTION, want.DESCRIPTION);
    QCOMPARE(got.SEQNUM, want.SEQNUM);
    QCOMPARE(got.CreationDate, want.CreationDate);
    QCOMPARE(got.MyRating, want.MyRating);
    QCOMPARE(got.SharedRating, want.SharedRating);
    QCOMPARE(got.CATEGORY, want.CATEGORY);
    QCOMPARE(got.CAMERA, want.CAMERA);
    QCOMPARE(got.ISO, want.ISO);
    QCOMPARE(got.IMAGETYPE, want.IMAGETYPE);
    QVERIFY(got.Mod);
    // The writer puts out an empty THUMBURL even when the preset has one.
    QVERIFY(got.THUMBURL.isEmpty());
    // The reader leaves these two empty although the file has both attributes, so comparing them
    // with want would fail.
    QVERIFY(got.GoodFor.isEmpty());
    QVERIFY(got.AlsoGoodFor.isEmpty());
}

// A whole file around preset elements.
QByteArray vmx(const QByteArray& version, const QByteArray& presets) {
    // A null version leaves the attribute out, whereas an empty but non-null one would give
    // Version="". The presets go in as raw markup, so a row can pass several elements or malformed
    // ones.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><BrisoltLabs><BrisoltQuenvar" +
           (version.isNull() ? QByteArray() : " Version=\"" + version + "\"") + ">" + presets +
           "</BrisoltQuenvar></BrisoltLabs></root>\n";
}

// Null parameters leave out the Parameters element altogether, which the reader treats differently
// from an element with missing attributes. The name is not escaped, so a caller must pass text
// that is valid inside an attribute.
QByteArray preset(const QByteArray& name, const QByteArray& parameters) {
    return "<P NAME=\"" + name + "\" Mod=\"1\">" +
           (parameters.isNull() ? QByteArray() : "<Parameters " + parameters + "/>") + "</P>";
}

// Keeps the order in which the reader delivered the presets, so comparing the lists checks order
// as well as content.
QStringList names(const QVector<PresetData>& entries) {
    QStringList out;
    for (const PresetData& d : entries) out << d.NAME;
    return out;
}

} // namespace

// Lets piParam travel through QTest's data columns. It has to stand at global scope, outside the
// unnamed namespace, and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(piParam)

class PresetFileTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before each test function and each data row. The prompt history is shared by
    // the whole process, and the tests below count its entries, so one left from an earlier row
    // would make them fail.
    void init() { Prompts::clearHistory(); }

    void roundTrip_data() {
        QTest::addColumn<piParam>("written");
        QTest::addColumn<piParam>("read");
        const piParam full = fullPreset().parameters;
        piParam fullRead = full;
        fullRead.MST = 0.456; // the only value with a fourth decimal
        QTest::newRow("every field, thousandths truncated") << full << fullRead;
        QTest::newRow("defaults") << piParam::defaults() << piParam::defaults();
        // -0.4567 becomes -456.7 thousandths. Cutting toward zero gives -456; rounding down would
        // give -457.
        QTest::newRow("negative thousandths truncated toward zero")
            << record([](piParam& p) { p.NRB = -0.4567; })
            << record([](piParam& p) { p.NRB = -0.456; });
        // With RMD set to 1, 2.5 and -3.25 must come back unchanged, so neither the writer nor the
        // reader may clamp such ratios to a slider's range.
        const piParam ratios = record([](piParam& p) {
            p.RMD = 1;
            p.MST = 2.5;
            p.ASN = -3.25;
        });
        QTest::newRow("relative ratios beyond the editor range") << ratios << ratios;
        // The debanding code is stored in thousandths like the other values: 1 goes out as 1000
        // and must return as 1, and the width 35 goes out as 35000.
        const piParam horizontal = record([](piParam& p) {
            p.DMD = 1;
            p.DSS = 35;
        });
        QTest::newRow("horizontal debanding only") << horizontal << horizontal;
    }

    // Writes a preset and reads it back, comparing the texts and the parameters separately because
    // each loses different things on the way.
    void roundTrip() {
        QFETCH(piParam, written);
        QFETCH(piParam, read);
        PresetData d = fullPreset();
        d.parameters = written;
        const QString path = fixturePath(QStringLiteral("round.vmx"));
        QVERIFY(PresetFileWriter().writePresetFile(path, d));
        const ReadResult r = readBack(path);
        // Checked before the count, so that a reader's message shows up as the reason for a
        // failure. QCOMPARE returns from the test when it fails, so a count of 0 stops it before
        // first() is called on an empty vector.
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.count, 1);
        const PresetData& got = r.entries.first();
        compareTexts(got, d);
        QVERIFY(got.parameters == read);
        // The writer stamps the file with 6.0.0, and the reader must report that as major 6 and
        // minor 0.
        QCOMPARE(got.versionMajor, 6);
        QCOMPARE(got.versionMinor, 0);
        QCOMPARE(got.path, path);
        QVERIFY(Prompts::history().isEmpty());
    }

    // The written document, read structurally: nesting, version, element name, attribute order
    // and texts.
    void writtenLayout() {
        const QString path = fixturePath(QStringLiteral("layout.vmx"));
        QVERIFY(PresetFileWriter().writePresetFile(path, fullPreset()));
        QXmlStreamReader xml(fileBytes(path));
        QStringList elements;
        QVector<QXmlStreamAttributes> attributes;
        // Names and attributes are appended together, so an index means the same element in both
        // lists: 0 root, 2 the version element, 3 the preset, 4 its parameters.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                elements << xml.name().toString();
                attributes << xml.attributes();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // This comparison also proves that there are exactly five elements, which the fixed
        // indexes into attributes below depend on.
        QCOMPARE(elements,
                 QStringList({"root", "BrisoltLabs", "BrisoltQuenvar", "Soft_Skin", "Parameters"}));
        QVERIFY(attributes[0].isEmpty() && attributes[1].isEmpty());
        QCOMPARE(attributes[2].size(), 1);
        QCOMPARE(attributes[2].value("Version").toString(), QStringLiteral("6.0.0"));
        // Flattens attributes to name=value in document order, so that the comparisons below fail
        // if the writer reorders them.
        const auto pairs = [](const QXmlStreamAttributes& as) {
            QStringList out;
            for (const QXmlStreamAttribute& a : as)
                out << a.name().toString() + QLatin1Char('=') + a.value().toString();
            return out;
        };
        // The line break in DESCRIPTION has to be written as a character reference: XML turns a
        // raw line break inside an attribute into a space when it is parsed.
        QCOMPARE(
            pairs(attributes[3]),
            QStringList({"NAME=Soft Skin", "AUTHOR=Ana Example", "AuthorID=ana-01",
                         "WEBURL=http://example.org/p?a=1&b=2",
                         "DESCRIPTION=Portraits at high ISO.\nKeeps skin texture.", "SEQNUM=7",
                         "Mod=1", "THUMBURL=", "CreationDate=2016-02-26", "GoodFor=JPEG-Normal",
                         "AlsoGoodFor=RAW", "MyRating=4", "SharedRating=-2", "CATEGORY=MyBrisolt",
                         "CAMERA=Some Camera X1", "ISO=3200", "IMAGETYPE=JPEG-High Quality"}));
        // The field names do not lead to the attribute names by their letters. MAG is
        // Recover_Detail (0.29 gives 290), AAG is Add_Grain, MDB is Reduce_Blur, NRB is Adjust_Red
        // and NGD is Adjust_Blue. Mode is 0 because fullPreset leaves RMD at its default.
        QCOMPARE(pairs(attributes[4]),
                 QStringList({"Overall_Strength=456", "Reduce_Blur=570", "Recover_Detail=290",
                              "Mode=0", "Adjust_Shadow=-1000", "Adjust_Highlight=330",
                              "Adjust_Red=-250", "Adjust_Blue=750", "Add_Grain=1000",
                              "Clean_Color=500", "Correct_Black_Level=2010", "Debanding_Mode=3000",
                              "Banding_Width=12500"}));
        // One element a line, indented by nesting.
        const QList<QByteArray> lines = fileBytes(path).split('\n');
        QVERIFY(lines.size() >= 8);
        QVERIFY(lines[0].startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        QCOMPARE(lines[1], QByteArray("<root>"));
        QCOMPARE(lines[2], QByteArray("    <BrisoltLabs>"));
        QVERIFY(lines[4].startsWith("            <Soft_Skin NAME="));
        QVERIFY(lines[5].startsWith("                <Parameters Overall_Strength="));
    }

    // Each row gives a parameter set, one attribute to look at and the exact text expected there.
    void writtenValue_data() {
        QTest::addColumn<piParam>("parameters");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("text");
        QTest::newRow("thousandths truncated")
            << record([](piParam& p) { p.MST = 0.4567; }) << "Overall_Strength"
            << "456";
        QTest::newRow("banding width 20") << piParam::defaults() << "Banding_Width"
                                          << "20000";
        QTest::newRow("relative mode") << record([](piParam& p) { p.RMD = 1; }) << "Mode"
                                       << "1000";
        // In double arithmetic 2.03 * 1000 is 2029.9999999999998, so a bare cast would write 2029.
        QTest::newRow("2.03 keeps its last thousandth")
            << record([](piParam& p) { p.NCB = 2.03; }) << "Correct_Black_Level"
            << "2030";
        // Magnitudes are kept within what the conversion to absolute values and the file's
        // integer thousandths represent.
        QTest::newRow("huge relative ratio is capped") << record([](piParam& p) {
            p.RMD = 1;
            p.MST = 1e300;
        }) << "Overall_Strength"
                                                       << "1000000000";
        QTest::newRow("huge negative relative ratio is capped") << record([](piParam& p) {
            p.RMD = 1;
            p.NGD = -1e300;
        }) << "Adjust_Blue"
                                                                << "-1000000000";
        // NCB defaults to 1, hence 1000. Writing 0 instead would be a different setting from the
        // default.
        QTest::newRow("NaN written as the default")
            << record([](piParam& p) { p.NCB = kNaN; }) << "Correct_Black_Level"
            << "1000";
        // Being finite and under the one-million cap is enough here: 7 is written as 7000 and is
        // not pulled back to a slider's range.
        QTest::newRow("absolute value above the range kept")
            << record([](piParam& p) { p.MST = 7; }) << "Overall_Strength"
            << "7000";
        QTest::newRow("debanding code kept as it is")
            << record([](piParam& p) { p.DMD = 12; }) << "Debanding_Mode"
            << "12000";
    }

    void writtenValue() {
        QFETCH(piParam, parameters);
        QFETCH(QString, attribute);
        QFETCH(QString, text);
        PresetData d;
        d.NAME = QStringLiteral("v");
        d.parameters = parameters;
        const QString path = fixturePath(QStringLiteral("value.vmx"));
        QVERIFY(PresetFileWriter().writePresetFile(path, d));
        QXmlStreamReader xml(fileBytes(path));
        // The condition itself advances the reader, so the body stays empty. It stops on the start
        // of Parameters, while attributes() still belongs to that element.
        while (!xml.atEnd() && !(xml.readNext() == QXmlStreamReader::StartElement &&
                                 xml.name() == QLatin1String("Parameters"))) {
        }
        QCOMPARE(xml.attributes().value(attribute).toString(), text);
    }

    void readFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<piParam>("first"); // the first entry's parameters
        QTest::addColumn<int>("major");
        QTest::addColumn<bool>("refused");     // the incompatible-format message was shown
        QTest::addColumn<QByteArray>("error"); // what standard error starts with, if anything

        // Also the filler for rows that expect no preset. There the parameters and the major
        // version are not compared, since readFile checks them on delivered entries.
        const piParam d = piParam::defaults();
        // Names all thirteen attributes, since one left out would read as 0. No two share a value,
        // so a pair of fields swapped in the reader would show up in the comparison.
        const QByteArray all =
            "Overall_Strength=\"500\" Reduce_Blur=\"100\" Recover_Detail=\"200\" Mode=\"0\" "
            "Adjust_Shadow=\"-300\" Adjust_Highlight=\"400\" Adjust_Red=\"-500\" "
            "Adjust_Blue=\"600\" Add_Grain=\"700\" Clean_Color=\"800\" "
            "Correct_Black_Level=\"3000\" Debanding_Mode=\"2000\" Banding_Width=\"25000\"";
        // The values of the text above divided by 1000, such as -300 to -0.3 and 25000 to 25. RMD
        // is not set because Mode="0" equals its default.
        const piParam allRead = record([](piParam& p) {
            p.MST = 0.5;
            p.MDB = 0.1;
            p.MAG = 0.2;
            p.ASN = -0.3;
            p.AHN = 0.4;
            p.NRB = -0.5;
            p.NGD = 0.6;
            p.AAG = 0.7;
            p.ACC = 0.8;
            p.NCB = 3;
            p.DMD = 2;
            p.DSS = 25;
        });

        QTest::newRow("every parameter") << vmx("6.0.0", preset("A", all)) << QStringList{"A"}
                                         << allRead << 6 << false << QByteArray();
        // The file's minor number is not passed on: readFile expects minor 0 for each entry, also
        // for this 4.1.0.
        QTest::newRow("version 4.1.0 reads as 4.0")
            << vmx("4.1.0", preset("A", all)) << QStringList{"A"} << allRead << 4 << false
            << QByteArray();
        // A refusal delivers nothing and shows one prompt, but writes no error line to standard
        // error.
        QTest::newRow("version 3.0.0 refused")
            << vmx("3.0.0", preset("A", all)) << QStringList{} << d << 0 << true << QByteArray();
        QTest::newRow("missing version refused") << vmx(QByteArray(), preset("A", all))
                                                 << QStringList{} << d << 0 << true << QByteArray();
        QTest::newRow("letters for a version refused")
            << vmx("x.y", preset("A", all)) << QStringList{} << d << 0 << true << QByteArray();
        // With no matching version element the reader finds nothing and stays silent. The prompt
        // is for an element that is there but has an old, missing or unreadable version.
        QTest::newRow("no version element")
            << QByteArray("<?xml version=\"1.0\"?><root><BrisoltLabs><Other Version=\"6.0.0\">"
                          "<P NAME=\"A\"/></Other></BrisoltLabs></root>")
            << QStringList{} << d << 0 << false << QByteArray();
        QTest::newRow("version element prefix is case-sensitive")
            << QByteArray("<root><brisoltquenvar Version=\"6.0.0\"><P NAME=\"A\"/>"
                          "</brisoltquenvar></root>")
            << QStringList{} << d << 0 << false << QByteArray();
        // The name needs to match just at its start, so a digit appended to it is accepted.
        QTest::newRow("version element with a longer name")
            << QByteArray("<root><BrisoltQuenvar6 Version=\"6.0.0\"><P NAME=\"A\"/>"
                          "</BrisoltQuenvar6></root>")
            << QStringList{"A"} << d << 6 << false << QByteArray();
        QTest::newRow("several presets share one file")
            << vmx("6.0.0", preset("One", "Overall_Strength=\"100\"") +
                                preset("Two", "Overall_Strength=\"200\"") +
                                preset("Three", "Overall_Strength=\"300\""))
            << QStringList{"One", "Two", "Three"} << record([](piParam& p) {
                   // Attributes missing from a Parameters element read as 0, not as the default.
                   // This shows in NCB and DSS, whose defaults are 1 and 20.
                   p.MST = 0.1;
                   p.NCB = 0;
                   p.DSS = 0;
               })
            << 6 << false << QByteArray();
        // The third preset has a broken Parameters tag and is not delivered although its own start
        // tag was fine. The two complete ones have already gone through the callback and still
        // count.
        QTest::newRow("a parse error after two presets keeps both")
            << QByteArray("<root><BrisoltQuenvar Version=\"6.0.0\">" + preset("One", all) +
                          preset("Two", all) + "<P NAME=\"Three\"><Parameters Mode=\"0\"</P>")
            << QStringList{"One", "Two"} << allRead << 6 << false
            << QByteArray("Error: Failed to parse file ");
        QTest::newRow("a document that ends early keeps what was read")
            << QByteArray("<root><BrisoltQuenvar Version=\"6.0.0\">" + preset("One", all))
            << QStringList{"One"} << allRead << 6 << false
            << QByteArray("Error: Failed to parse file ");
        // An empty document is a parse error, not a valid file without presets, so it gives an
        // error line but no prompt.
        QTest::newRow("an empty file") << QByteArray() << QStringList{} << d << 0 << false
                                       << QByteArray("Error: Failed to parse file ");
        // Deeper sits one level too low and Outside comes after the version element has closed.
        // Both have a NAME, so it is their position that keeps them out.
        QTest::newRow("only the version element's children are presets")
            << QByteArray("<root><BrisoltLabs><BrisoltQuenvar Version=\"6.0.0\">" +
                          preset("A", all) +
                          "<Extra/><Notes><P NAME=\"Deeper\"/></Notes></BrisoltQuenvar>"
                          "<After NAME=\"Outside\"/></BrisoltLabs></root>")
            << QStringList{"A"} << allRead << 6 << false << QByteArray();
        QTest::newRow("an element inside a preset is no preset")
            << vmx("6.0.0", "<P NAME=\"A\"><Parameters " + all + "/><Thumb NAME=\"T\"/></P>")
            << QStringList{"A"} << allRead << 6 << false << QByteArray();
        // One element has an empty NAME and the next has none; both are skipped. B then being the
        // first entry with 0.5 shows that the 900 of the skipped ones did not carry over.
        QTest::newRow("a preset without a name is left out")
            << vmx("6.0.0", preset("", "Overall_Strength=\"900\"") +
                                "<Q><Parameters Overall_Strength=\"900\"/></Q>" + preset("B", all))
            << QStringList{"B"} << allRead << 6 << false << QByteArray();
        QTest::newRow("the name comes from NAME, not the element")
            << vmx("6.0.0", "<Something_Else NAME=\"Soft Skin\"/>") << QStringList{"Soft Skin"} << d
            << 6 << false << QByteArray();
        // Without a Parameters element NCB stays 1 and DSS stays 20; with the element present but
        // the attributes missing, both would be 0.
        QTest::newRow("an entry without parameters keeps the defaults")
            << vmx("6.0.0", preset("A", QByteArray())) << QStringList{"A"} << d << 6 << false
            << QByteArray();
        // The comma in "1,5" makes the text no number, so it reads as 0 rather than 1 or 1.5. The
        // width shows that a bad value does not spoil the good ones beside it.
        QTest::newRow("missing and non-numeric values read as 0")
            << vmx("6.0.0", preset("A", "Overall_Strength=\"abc\" Reduce_Blur=\"\" "
                                        "Correct_Black_Level=\"1,5\" Banding_Width=\"30000\""))
            << QStringList{"A"} << record([](piParam& p) {
                   p.NCB = 0;
                   p.DSS = 30;
               })
            << 6 << false << QByteArray();
        // Mode is cut to a whole number: 500 thousandths give 0, so the preset stays absolute. The
        // black level and the width are spelled out because they would read as 0 if left out.
        QTest::newRow("absolute strength 1234 reads as 1.234")
            << vmx("6.0.0", preset("A", "Overall_Strength=\"1234\" Mode=\"500\" "
                                        "Correct_Black_Level=\"1000\" Banding_Width=\"20000\""))
            << QStringList{"A"} << record([](piParam& p) { p.MST = 1.234; }) << 6 << false
            << QByteArray();
        // 1999 thousandths are cut to 1, the relative mode; rounding would give 2.
        QTest::newRow("relative strength 1234 reads as 1.234")
            << vmx("6.0.0", preset("A", "Overall_Strength=\"1234\" Mode=\"1999\" "
                                        "Correct_Black_Level=\"1000\" Banding_Width=\"20000\""))
            << QStringList{"A"} << record([](piParam& p) {
                   p.RMD = 1;
                   p.MST = 1.234;
               })
            << 6 << false << QByteArray();
        QTest::newRow("values outside the sliders' ranges kept")
            << vmx("6.0.0", preset("A", "Mode=\"1000\" Adjust_Red=\"-5000\" "
                                        "Adjust_Highlight=\"99000000\" Clean_Color=\"4000\" "
                                        "Correct_Black_Level=\"9000\" Banding_Width=\"90000\""))
            << QStringList{"A"} << record([](piParam& p) {
                   p.RMD = 1;
                   p.NRB = -5;
                   p.AHN = 99000;
                   p.ACC = 4;
                   p.NCB = 9;
                   p.DSS = 90;
               })
            << 6 << false << QByteArray();
        // "nan" and "inf" do parse as numbers, so they take another path than "abc": the field
        // gets its default, here 1 for the black level and 20 for the width, instead of 0.
        QTest::newRow("non-finite values take the defaults")
            << vmx("6.0.0", preset("A", "Overall_Strength=\"nan\" Adjust_Shadow=\"-inf\" "
                                        "Correct_Black_Level=\"inf\" Banding_Width=\"NaN\""))
            << QStringList{"A"} << d << 6 << false << QByteArray();
        QTest::newRow("non-finite relative ratios take the defaults")
            << vmx("6.0.0", preset("A", "Mode=\"1000\" Overall_Strength=\"inf\" "
                                        "Adjust_Red=\"nan\" Correct_Black_Level=\"1000\" "
                                        "Banding_Width=\"20000\""))
            << QStringList{"A"} << record([](piParam& p) { p.RMD = 1; }) << 6 << false
            << QByteArray();
        // 1e12 thousandths are 1e9 and are held at 1e6; -99999999999 is about -1e8 and is held at
        // -1e6. The width shows that overflowing a double is not capped but counts as unreadable
        // text.
        QTest::newRow("huge values held within a million")
            << vmx("6.0.0", preset("A", "Overall_Strength=\"1e12\" Adjust_Shadow=\"-99999999999\" "
                                        "Correct_Black_Level=\"1000\" Banding_Width=\"1e400\" "
                                        "Debanding_Mode=\"7000\" Mode=\"0\""))
            << QStringList{"A"} << record([](piParam& p) {
                   p.MST = 1e6;
                   p.ASN = -1e6;
                   p.DSS = 0; // beyond a double: not a number, read as 0
                   p.DMD = 7;
               })
            << 6 << false << QByteArray();
    }

    // Runs one row of readFile_data, checking what was delivered, whether the user was prompted
    // and what went to standard error.
    void readFile() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(piParam, first);
        QFETCH(int, major);
        QFETCH(bool, refused);
        QFETCH(QByteArray, error);
        const QString path = writeText(QStringLiteral("fixture.vmx"), content);
        const ReadResult r = readBack(path);
        QCOMPARE(r.count, names.size());
        // The fetched column is also called names and hides the helper function, so the helper
        // needs the leading ::.
        QCOMPARE(::names(r.entries), names);
        for (const PresetData& e : r.entries) {
            QCOMPARE(e.path, path);
            QCOMPARE(e.versionMajor, major);
            QCOMPARE(e.versionMinor, 0);
        }
        if (!r.entries.isEmpty()) QVERIFY(r.entries.first().parameters == first);
        // A refused file must prompt exactly once, however many presets it holds, and the other
        // rows must not prompt at all.
        QCOMPARE(Prompts::history().size(), refused ? 1 : 0);
        if (refused) {
            const PromptRequest& p = Prompts::history().first();
            QCOMPARE(p.text, QStringLiteral("<p>Cannot import preset. \nThe preset format is not "
                                            "compatible with the plug-in."));
            QCOMPARE(p.iconPicture, QStringLiteral(":/resources/myApp_icon.png"));
        }
        QByteArray errors; // standard error without the prompt seam's own lines
        for (const QByteArray& line : r.err.split('\n'))
            if (!line.isEmpty() && !line.startsWith("prompt: ")) errors += line + '\n';
        // The message is checked up to the colon after the path. What follows is the detail of the
        // failure, which is left open so that its wording may vary.
        if (error.isEmpty())
            QCOMPARE(errors, QByteArray());
        else
            QVERIFY2(errors.startsWith(error + path.toLocal8Bit() + ": "), r.err.constData());
    }

    // Checks the reader on a hand-written file, which reaches what the writer does not produce:
    // Mod="0", a filled THUMBURL and a rating that is no number.
    void presetAttributes() {
        const QByteArray content = vmx(
            "6.0.0", "<P NAME=\"N\" AUTHOR=\"a\" AuthorID=\"id\" WEBURL=\"w\" DESCRIPTION=\"d\" "
                     "SEQNUM=\"12\" Mod=\"0\" THUMBURL=\"t.png\" CreationDate=\"2020-01-02\" "
                     "GoodFor=\"g\" AlsoGoodFor=\"ag\" MyRating=\"x\" SharedRating=\"-3\" "
                     "CATEGORY=\"c\" CAMERA=\"cam\" ISO=\"800\" IMAGETYPE=\"RAW\"/>"
                     "<Q NAME=\"M\" Mod=\"5\"/>");
        const ReadResult r = readBack(writeText(QStringLiteral("attrs.vmx"), content));
        QCOMPARE(r.count, 2);
        const PresetData& e = r.entries[0];
        QCOMPARE(e.AUTHOR, QStringLiteral("a"));
        QCOMPARE(e.AuthorID, QStringLiteral("id"));
        QCOMPARE(e.WEBURL, QStringLiteral("w"));
        QCOMPARE(e.DESCRIPTION, QStringLiteral("d"));
        QCOMPARE(e.SEQNUM, 12);
        QVERIFY(!e.Mod); // predefined
        QCOMPARE(e.THUMBURL, QStringLiteral("t.png"));
        QCOMPARE(e.CreationDate, QStringLiteral("2020-01-02"));
        QVERIFY(e.GoodFor.isEmpty() && e.AlsoGoodFor.isEmpty()); // written, never read
        QCOMPARE(e.MyRating, 0);                                 // not a number
        QCOMPARE(e.SharedRating, -3);
        QCOMPARE(e.CATEGORY, QStringLiteral("c"));
        QCOMPARE(e.CAMERA, QStringLiteral("cam"));
        QCOMPARE(e.ISO, QStringLiteral("800"));
        QCOMPARE(e.IMAGETYPE, QStringLiteral("RAW"));
        // Mod="5" counts as true, so the reader does not insist on 1. The attributes this second
        // preset lacks stay empty and take nothing over from the first.
        QVERIFY(r.entries[1].Mod);
        QVERIFY(r.entries[1].AUTHOR.isEmpty());
    }

    void unreadable_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << fixturePath(QStringLiteral("nothing-here.vmx"));
        // The empty name gives the folder that holds the fixtures: it exists, but it cannot be
        // opened and read as a file.
        QTest::newRow("a folder") << fixturePath(QString());
    }

    void unreadable() {
        QFETCH(QString, path);
        const ReadResult r = readBack(path);
        QCOMPARE(r.count, 0);
        QVERIFY2(r.err.startsWith("Error: Cannot read file " + path.toLocal8Bit() + ": "),
                 r.err.constData());
        // Exactly one line: a file that cannot be opened must not also be reported as one that
        // failed to parse.
        QCOMPARE(r.err.count('\n'), 1);
    }

    // Each row gives a name and a description, what both should read back as, and the element name
    // derived from the preset's name.
    void escaping_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("readName");
        QTest::addColumn<QString>("readDescription");
        QTest::addColumn<QString>("element"); // the preset element's name
        // Each character that is not kept becomes one underscore, and a name may not start with a
        // digit, so another goes in front: 3D, space, quote, x and so on give _3D__x___y_.
        QTest::newRow("quotes and markup") << "3D \"x\" <y>"
                                           << "a < b & c > d"
                                           << "3D \"x\" <y>"
                                           << "a < b & c > d"
                                           << "_3D__x___y_";
        QTest::newRow("apostrophe and ampersand") << "Tom's & Jerry's"
                                                  << "it's"
                                                  << "Tom's & Jerry's"
                                                  << "it's"
                                                  << "Tom_s___Jerry_s";
        // If this text were written unescaped, it would close the element early and bring in a
        // second Parameters with a strength of 900. The check for default parameters in escaping()
        // would then fail.
        QTest::newRow("markup that would close elements")
            << "</Parameters></x><y a=\""
            << "\"/><Parameters Overall_Strength=\"900\"/>"
            << "</Parameters></x><y a=\""
            << "\"/><Parameters Overall_Strength=\"900\"/>"
            << "__Parameters___x__y_a__";
        // Accented letters are replaced in the element name though XML would allow them, one
        // underscore for each letter and not for each UTF-8 byte.
        QTest::newRow("accented letters")
            << QString::fromUtf8("Été (soft)") << QString::fromUtf8("für Porträts")
            << QString::fromUtf8("Été (soft)") << QString::fromUtf8("für Porträts") << "_t___soft_";
        // An XML parser turns raw tabs and line breaks in an attribute into spaces and merges \r\n
        // into one break. The text survives only if they are written as character references.
        QTest::newRow("line breaks and tabs kept") << "Plain"
                                                   << "one\ntwo\tthree\r\nfour"
                                                   << "Plain"
                                                   << "one\ntwo\tthree\r\nfour"
                                                   << "Plain";
        // XML 1.0 does not allow these characters even as references, so they are dropped from the
        // texts. The element name is made from the original name, where the character becomes an
        // underscore. In the literals, N and z end the hex escapes because they are not hex
        // digits.
        QTest::newRow("control characters dropped")
            << QString::fromLatin1("Bell\x07Name") << QString::fromLatin1("a\x01z") << "BellName"
            << "az"
            << "Bell_Name";
        // A colon kept in the element name would be taken for an undeclared namespace prefix and
        // make the file unparsable for a namespace-aware reader.
        QTest::newRow("namespace-like name") << "a:b"
                                             << ""
                                             << "a:b"
                                             << ""
                                             << "a_b";
        // An element must have some name, so an empty preset name still gives an underscore and
        // the file stays well formed.
        QTest::newRow("empty name") << ""
                                    << ""
                                    << ""
                                    << ""
                                    << "_";
        // A hyphen is allowed inside an XML name but not at its start, so it is kept and an
        // underscore is put before it.
        QTest::newRow("name starting with a hyphen") << "-x"
                                                     << ""
                                                     << "-x"
                                                     << ""
                                                     << "_-x";
        QTest::newRow("double space") << "My  Preset"
                                      << ""
                                      << "My  Preset"
                                      << ""
                                      << "My__Preset";
    }

    void escaping() {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, readName);
        QFETCH(QString, readDescription);
        QFETCH(QString, element);
        // Checks the name function by itself. The round trip below would not notice a wrong
        // element name, because the reader goes by the NAME attribute.
        QCOMPARE(presetElementName(name), element);
        PresetData d;
        d.NAME = name;
        d.DESCRIPTION = description;
        // Puts the same difficult text into a second attribute, to show that the escaping is not
        // special to NAME.
        d.CAMERA = name;
        const QString path = fixturePath(QStringLiteral("escape.vmx"));
        QVERIFY(PresetFileWriter().writePresetFile(path, d));
        const ReadResult r = readBack(path);
        QCOMPARE(r.err, QByteArray());
        // A preset without a name is left out when it is read (nothing makes one but this test).
        QCOMPARE(r.count, name.isEmpty() ? 0 : 1);
        if (name.isEmpty()) return;
        QCOMPARE(r.entries[0].NAME, readName);
        QCOMPARE(r.entries[0].CAMERA, readName);
        QCOMPARE(r.entries[0].DESCRIPTION, readDescription);
        // The parameters must still be the defaults, which shows that no markup from the texts was
        // taken for an element.
        QVERIFY(r.entries[0].parameters == piParam::defaults());
    }

    void writeFails_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << fixturePath(QStringLiteral("no/such/folder/p.vmx"));
        // This folder is created in writeFails itself, before the writer runs.
        QTest::newRow("a folder in the way") << fixturePath(QStringLiteral("taken"));
    }

    void writeFails() {
        QFETCH(QString, path);
        // Must come before the listing below, or the new folder would look like something the
        // writer left behind. mkpath also succeeds when the folder exists, so both rows can run
        // it.
        QDir().mkpath(fixturePath(QStringLiteral("taken")));
        const QStringList before =
            QDir(fixturePath(QString())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        zrqtest::StderrCapture capture;
        QVERIFY(!PresetFileWriter().writePresetFile(path, fullPreset()));
        const QByteArray err = capture.take();
        QVERIFY2(err.startsWith("Error: Cannot write file " + path.toLocal8Bit() + ": "),
                 err.constData());
        // The folder in the way must still be there and not have been replaced by a file.
        QVERIFY(QFileInfo(fixturePath(QStringLiteral("taken"))).isDir());
        QCOMPARE(QDir(fixturePath(QString())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 before);
    }

    // A write that fails part-way (the file-size limit stands in for a full disk, also for
    // root) leaves the old file as it was and no temporary beside it.
    void failedWriteKeepsTheOldFile() {
        const QString folder = fixturePath(QStringLiteral("atomic"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/keep.vmx");
        PresetData old;
        old.NAME = QStringLiteral("Old");
        QVERIFY(PresetFileWriter().writePresetFile(path, old));
        const QByteArray oldBytes = fileBytes(path);
        PresetData big = fullPreset();
        // 4000 characters make the new file certain to exceed the 1024-byte limit set below, so
        // the write has to fail after it has begun.
        big.DESCRIPTION = QString(4000, QLatin1Char('x'));

        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the writer can report, so it has to be set before the
        // limit is lowered.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Lowers just the soft limit. The hard limit stays as it was, so the process may raise the
        // soft one again without special rights.
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        zrqtest::StderrCapture capture;
        const bool written = PresetFileWriter().writePresetFile(path, big);
        const QByteArray err = capture.take();
        // The limit goes back before anything is checked. QVERIFY and QCOMPARE leave the function
        // on failure, and the small limit would then stay in force for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved);

        QVERIFY(!written);
        QVERIFY2(err.startsWith("Error: Cannot write file " + path.toLocal8Bit() + ": "),
                 err.constData());
        QCOMPARE(fileBytes(path), oldBytes);
        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"keep.vmx"});
        // Besides the same bytes, the old file must still read as a valid preset.
        const ReadResult r = readBack(path);
        QCOMPARE(names(r.entries), QStringList{"Old"});
    }

    // A new preset in a folder whose default access list keeps others out gets what the list
    // gives, as any file made there: others may not read it.
    void newPresetInAFolderWithADefaultList() {
        const QString folder = fixturePath(QStringLiteral("listed"));
        QVERIFY(QDir().mkpath(folder));
        // A default list takes effect when a file is created in the folder, so it has to be in
        // place before the preset is written.
        ZRQ_REQUIRE_ACL(zrqtest::setDefaultAcl(folder, QStringLiteral("u::rwx,g::r-x,o::---")));
        const QString path = folder + QStringLiteral("/private.vmx");
        QVERIFY(PresetFileWriter().writePresetFile(path, fullPreset()));
        // New files are not given execute rights, so u::rwx leaves read and write and g::r-x
        // leaves read. Qt reports the owner's rights a second time as the current user's, hence
        // both sets of flags. A file created with mode 0600 and then just renamed would lack the
        // group's read right.
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                               QFile::WriteUser | QFile::ReadGroup);
    }

    // A good write replaces the old file whole.
    void writeReplacesTheOldFile() {
        // The old content is far longer than the new preset, so writing over it without truncating
        // would leave a tail of z behind.
        const QString path = writeText(QStringLiteral("replace.vmx"), QByteArray(5000, 'z'));
        PresetData d;
        d.NAME = QStringLiteral("New");
        QVERIFY(PresetFileWriter().writePresetFile(path, d));
        // Works because nothing the writer puts out for this preset contains a z; an attribute
        // name or default text with that letter would break the check. The read below confirms
        // that the file is there and valid.
        QVERIFY(!fileBytes(path).contains('z'));
        QCOMPARE(names(readBack(path).entries), QStringList{"New"});
    }
};

// The test class is declared in a .cpp file with Q_OBJECT, so its generated moc code has to be
// included here, after the class definition.
ZRQ_TEST_MAIN_WITH(QCoreApplication, PresetFileTest)
#include "presetfile_test.moc"
