// The trace's line forms, the fatal-error dialog's texts, buttons and dump, and the prompt seam
// they go through.
#include "filecommit.h"
#include "prompts.h"
#include "tracelog.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cerrno>

namespace {

// A file in the test's folder holding `bytes`, as a dump before the one under test.
QString oldDump(const QString& name, const QByteArray& bytes) {
    // The file closes when the function returns, so its bytes are on disk before the dump under
    // test touches the path.
    const QString path = zrqtest::environment().root() + "/" + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

// A file that cannot be opened reads as empty, which then fails against the non-empty contents the
// tests expect.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Most of the tests make a trace of their own, but the queue of scripted answers and the prompt
// history are shared by the whole process.
class TraceLogTest : public QObject {
    Q_OBJECT
private slots:
    // Without this, the prompt counts would include those of earlier tests, and an unused answer
    // would be given to the next test's first prompt.
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
    }

    void lineForms() {
        TraceLog t;
        t.log("ZQ-MainWindow::setupUI()", TraceMarker::Begin);
        t.log("ZQ-MainWindow::setupUI()", TraceMarker::End);
        t.log("ZA:DoProc() - getInRectData", TraceMarker::Failure);
        // The value follows its own separator, so a negative number reads "rc - -600".
        t.logValue("ZQ-MyImageData::procImData() - end, rc", -600);
        t.logValue("ZQ-MainWindow::doViewChanged() - end", true);
        // Letters outside ASCII show that the trace holds UTF-8, which is how it is decoded below.
        t.logValue("ZQ-Main() - load Translator, end", QStringLiteral("de_DE Grüße"));
        // Any object will do here, as only its address is logged. The address changes from run to
        // run, so this line is matched by pattern.
        int x = 0;
        t.log("ZQ-MainWindow::mainWindow()  - end", static_cast<const void*>(&x));
        const QString text = QString::fromUtf8(t.contents());
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.size(), 8); // seven lines, each ending in a line feed
        QCOMPARE(lines[0], QStringLiteral("ZQ-MainWindow::setupUI() - begin"));
        QCOMPARE(lines[1], QStringLiteral("ZQ-MainWindow::setupUI() - end"));
        QCOMPARE(lines[2], QStringLiteral("ZA:DoProc() - getInRectData - failure"));
        QCOMPARE(lines[3], QStringLiteral("ZQ-MyImageData::procImData() - end, rc - -600"));
        QCOMPARE(lines[4], QStringLiteral("ZQ-MainWindow::doViewChanged() - end - true"));
        QCOMPARE(lines[5], QStringLiteral("ZQ-Main() - load Translator, end - de_DE Grüße"));
        // The two blanks before "- end" belong to the tag and must come through unchanged.
        QVERIFY(QRegularExpression(QStringLiteral("^ZQ-MainWindow::mainWindow\\(\\)  - end - "
                                                  "0x[0-9a-f]+$"))
                    .match(lines[6])
                    .hasMatch());
        QVERIFY(lines[7].isEmpty());
    }

    void writersWithoutTraceDoNothing() {
        // The test depends on this: with a trace in place, the two calls would say nothing about
        // the case without one.
        QVERIFY(gTraceLog == nullptr);
        trace("ZQ-Main(), show window", TraceMarker::Begin); // teardown order: must not crash
        traceValue("ZQ-main(), errorCode", 0);
    }

    // The heading and the code form the main text. The detail shows up only in the informative
    // part of the dialog.
    void fatalDialogTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("mainText");
        // Engine results are shifted by 1000 into error codes, so -600 gives 400.
        QTest::newRow("engine result -600") << 1000 - 600 << "Proc Engine Error"
                                            << ""
                                            << "Proc Engine Error - Error Code: 400";
        // The shift ends at 0 here, and the code must still be shown.
        QTest::newRow("engine result -1000") << 1000 - 1000 << "Proc Engine Error"
                                             << ""
                                             << "Proc Engine Error - Error Code: 0";
        // Without a heading the separator goes as well, leaving no " - " in front.
        QTest::newRow("empty heading") << 2000 << ""
                                       << ""
                                       << "Error Code: 2000";
        QTest::newRow("binding with detail") << 2000 << "Proc Engine Not Found"
                                             << "Failed to get zrBandingEst function!"
                                             << "Proc Engine Not Found - Error Code: 2000";
        QTest::newRow("depth code") << 2006 << "Unsupported image type"
                                    << "3"
                                    << "Unsupported image type - Error Code: 2006";
    }

    void fatalDialogTexts() {
        QFETCH(int, code);
        QFETCH(QString, heading);
        QFETCH(QString, detail);
        QFETCH(QString, mainText);
        TraceLog t;
        // Each prompt is logged to the error output, so the capture has to be in place before the
        // dialog is raised.
        zrqtest::StderrCapture err;
        // No answers were queued, so both prompts take their defaults: "Dump Trace" in the dialog,
        // then a cancelled file picker.
        showFatalErrorDialog(&t, code, heading, detail);
        const QByteArray log = err.take();

        // The dialog adds one line to the trace, without the detail.
        QCOMPARE(QString::fromUtf8(t.contents()), "Error - " + mainText + "\n");
        const QVector<PromptRequest>& asked = Prompts::history();
        QCOMPARE(asked.size(), 2); // the dialog, then (default "Dump Trace") the file picker
        QCOMPARE(asked[0].text, mainText);
        QVERIFY(asked[0].informative.startsWith(detail + "<p>The plug-in has encounterred an "
                                                         "error, and it will terminate."));
        QStringList buttons;
        // Comparing the codes as a list fixes the order of the buttons too.
        for (const PromptButton& b : asked[0].buttons) buttons << b.code;
        QCOMPARE(buttons, QStringList({"Dump Trace", "Search Knowledge Base", "Cancel"}));
        QCOMPARE(asked[0].defaultCode, QStringLiteral("Dump Trace"));
        QCOMPARE(asked[1].kind, PromptKind::SaveFile);
        QCOMPARE(asked[1].title, QStringLiteral("Save File"));
        // Only the end is checked, because the folder proposed depends on the machine.
        QVERIFY(asked[1].directory.endsWith("/zrtrace.txt"));

        // One log line per prompt; the cancelled picker leaves an empty name to the dump.
        QVERIFY(log.contains(("prompt:  | " + mainText + "\\n" + detail + "<p>").toUtf8()));
        QVERIFY(log.contains(" | Dump Trace\n"));
        QVERIFY(log.contains("/zrtrace.txt | Cancel\n"));
        // The file name is empty, so two blanks meet here.
        QVERIFY(log.contains("Could not open  for writing: "));
        // A dump that was not written leaves the trace open. A successful one closes it, as the
        // next test shows.
        QVERIFY(t.isOpen());
    }

    void dumpWritesTheTraceExactly() {
        TraceLog t;
        t.log("ZQ-Main() - load Translator", TraceMarker::Begin);
        const QString file = zrqtest::environment().root() + "/dump.txt";
        // Answers are used up in the order they are pushed: this one for the dialog, the next for
        // the file picker.
        Prompts::pushAnswer("Dump Trace");
        Prompts::pushAnswer(file);
        showFatalErrorDialog(&t, 1005, "GetInRectData failure", "Plug-in fails to get image data.");
        // The error's own line is in the file, so it has to be logged before the dump is made.
        const QByteArray expected = "ZQ-Main() - load Translator - begin\n"
                                    "Error - GetInRectData failure - Error Code: 1005\n";
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected); // no byte order mark, nothing else
        // The trace is closed by the dump: later lines are dropped.
        QVERIFY(!t.isOpen());
        t.log("ZQ-Main(), app.exec()", TraceMarker::End);
        QCOMPARE(t.contents(), expected);
    }

    void dumpReplacesAnExistingFile() {
        // The new trace is only 8 bytes, so writing over the old text without cutting it off would
        // leave a visible tail.
        const QString file =
            oldDump("old.txt", "a much longer old content that must not survive\n");
        TraceLog t;
        t.logValue("tag", 1);
        QVERIFY(dumpTraceToFile(&t, file));
        QCOMPARE(fileBytes(file), QByteArray("tag - 1\n"));
    }

    // A dump that cannot be written whole leaves the old file and the trace as they were.
    void failedDumpKeepsTheOldFile() {
        const QString file = oldDump("kept.txt", "the previous dump\n");
        TraceLog t;
        t.logValue("a rather long tag of the trace", 12345);
        // Makes the write fail as on a full disk, which is where the reason in the log below comes
        // from.
        FileCommit::setFaults({8, ENOSPC});
        zrqtest::StderrCapture err;
        const bool dumped = dumpTraceToFile(&t, file);
        const QByteArray log = err.take();
        // Cleared before the first check: a failing check returns at once, and the fault would
        // carry over into later tests.
        FileCommit::setFaults({});
        QVERIFY(!dumped);
        QVERIFY2(log.contains(
                     ("Could not open " + file + " for writing: No space left on device").toUtf8()),
                 log.constData());
        QCOMPARE(fileBytes(file), QByteArray("the previous dump\n"));
        // An open trace can still be dumped to another place.
        QVERIFY(t.isOpen());
        QCOMPARE(QDir(zrqtest::environment().root()).entryList({".kept.txt.*"}, QDir::Hidden),
                 QStringList());
    }

    // From the dialog, a dump that fails says so with the system's reason, and the file picker
    // comes back with the name that failed: the trace is lost when the program ends.
    void failedDumpFromTheDialogSaysWhy_data() {
        QTest::addColumn<QString>("secondChoice"); // empty: cancelled
        QTest::newRow("cancelled after the failure") << "";
        QTest::newRow("another file chosen") << "elsewhere.txt";
    }

    void failedDumpFromTheDialogSaysWhy() {
        QFETCH(QString, secondChoice);
        const QString root = zrqtest::environment().root();
        // Fails for real, without an injected fault, because the folder is missing.
        const QString file = root + "/no such folder/zrtrace.txt";
        const QString second = secondChoice.isEmpty() ? QString() : root + "/" + secondChoice;
        TraceLog t;
        t.logValue("a rather long tag of the trace", 12345);
        // Four answers for four prompts: the button, the bad name, the box about the failure and
        // the second choice.
        Prompts::pushAnswer("Dump Trace");
        Prompts::pushAnswer(file);
        Prompts::pushAnswer(QString()); // the failure's box
        Prompts::pushAnswer(second);
        zrqtest::StderrCapture err;
        showFatalErrorDialog(&t, 2007, "Unknown Exception from GUI", "");
        err.take();
        const QVector<PromptRequest>& asked = Prompts::history();
        // The count is the same for both rows, so cancelling the second picker must not bring up
        // another failure box.
        QCOMPARE(asked.size(), 4);
        QCOMPARE(asked[2].kind, PromptKind::Message);
        QCOMPARE(asked[2].text,
                 "<h3>Dump Trace Failed</h3><p>The trace could not be written to " + file + ".");
        QCOMPARE(asked[2].informative, "the folder " + root + "/no such folder does not exist");
        QCOMPARE(asked[3].kind, PromptKind::SaveFile);
        // The picker opens on the name that failed, so the user can correct it instead of starting
        // over.
        QCOMPARE(asked[3].directory, file);
        // The full text arrives at the second place, which shows that the failed attempt neither
        // closed nor emptied the trace.
        if (!second.isEmpty())
            QCOMPARE(fileBytes(second),
                     QByteArray("a rather long tag of the trace - 12345\nError - Unknown Exception "
                                "from GUI - Error Code: 2007\n"));
    }

    void searchKnowledgeBaseOpensTheSearchPage() {
        zrqtest::UrlCatcher catcher;
        // Sends https addresses to the catcher, so no browser opens during the test.
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        TraceLog t;
        Prompts::pushAnswer("Search Knowledge Base");
        showFatalErrorDialog(&t, 2007, "Unknown Exception from GUI", "");
        // Done before the checks, since a failing one would return with the local catcher still
        // registered.
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls[0];
        QCOMPARE(url.path(), QStringLiteral("/support/kb/index.php"));
        const QUrlQuery q(url);
        QCOMPARE(q.queryItemValue("View"), QStringLiteral("search"));
        // Fully decoded, so the text can be compared as the user saw it. The encoded form is
        // checked separately below.
        QCOMPARE(q.queryItemValue("q", QUrl::FullyDecoded),
                 QStringLiteral("Unknown Exception from GUI - Error Code: 2007"));
        QVERIFY(url.toEncoded().contains("Unknown%20Exception")); // blanks percent-encoded
        QCOMPARE(Prompts::history().size(), 1);                   // no file picker
    }

    // Title, text and answer are joined by bars, and the line feed inside the text becomes a
    // backslash and an n. A log can then be read as one prompt per line.
    void promptLogLineIsOneLine() {
        PromptRequest r;
        r.title = "Brisolt Quenvar 6";
        r.text = "Unsupported Image Format.\nOnly JPEG, TIF, and PNG formats";
        QCOMPARE(Prompts::logLine(r, "Ok"),
                 QStringLiteral("prompt: Brisolt Quenvar 6 | Unsupported Image Format.\\nOnly "
                                "JPEG, TIF, and PNG formats | Ok"));
    }

    void scriptedAnswersFromAFile() {
        const QString file = zrqtest::environment().root() + "/answers.txt";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Three answers: a button, an empty line and a path.
        f.write("Yes\n\n/some/where/photo.tif\n");
        // Closed here so that the text is on disk before the first prompt asks for an answer.
        f.close();
        qputenv("ZRQ_PROMPT_ANSWERS", QFile::encodeName(file));
        const QStringList yesNo{"Yes", "No"};
        // The default is "No", so "Yes" can only have come from the file.
        QCOMPARE(Prompts::message(PromptIcon::Question, "t", "first", yesNo, "No"),
                 QStringLiteral("Yes"));
        QCOMPARE(Prompts::message(PromptIcon::Question, "t", "second", yesNo, "No"),
                 QStringLiteral("No")); // an empty line takes the default
        // Messages and file pickers draw on the same list, so the answers must stand in the order
        // the prompts appear.
        QCOMPARE(Prompts::openFile("Open File", "/", "Images (*.png)"),
                 QStringLiteral("/some/where/photo.tif"));
        QCOMPARE(Prompts::openFile("Open File", "/", "Images (*.png)"), QString()); // exhausted
    }
};

ZRQ_TEST_MAIN(TraceLogTest)
#include "tracelog_test.moc"
