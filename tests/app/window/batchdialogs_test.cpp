// The batch set-up dialog (first use, stored choices, the sub-folder boxes, the example name,
// folder pickers, what OK, Cancel, Esc and the title bar store, the prompt seam) and the
// progress dialog (counts and estimates, the stored average, Abort), also fed by a batch with
// a scripted clock.
#include "batchfixtures.h"
#include "batchprogressdialog.h"
#include "batchsetupdialog.h"
#include "prompts.h"
#include "widgetprompts.h"
#include "zrqtest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

using namespace zrqtest;

namespace {

// The texts of the five naming slots in order, so that one comparison covers them all and a
// failure shows which slot differs.
QStringList comboTexts(const BatchSetupDialog& d) {
    QStringList texts;
    for (int slot = 0; slot < 5; ++slot) texts << d.namingCombo(slot)->currentText();
    return texts;
}

// Clears the field first, because key clicks add to what is there: a new dialog holds "1", and
// typing "5" would give "15". Real key events are used instead of setText() so that the field
// reacts as it does to a user's typing.
void typeSerial(BatchSetupDialog& d, const QString& text) {
    d.serialField()->clear();
    QTest::keyClicks(d.serialField(), text);
}

QString root() {
    return environment().root();
}

} // namespace

// The tests drive the real dialogs through their widgets and compare three things: what the
// widgets show, what QSettings holds afterwards, and what the prompt history recorded. Stored
// settings are written before a dialog is constructed, as a dialog takes its first state from
// them. The last tests connect a BatchRunner to the progress dialog and replace the editor with a
// scripted one, whose onSave hook acts in the middle of a file.
class BatchDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls init() before each test function and before each data row, so settings stored or
    // answers left by one row cannot change the next.
    void init() {
        QSettings().clear();
        Prompts::clearAnswers();
        Prompts::clearHistory();
    }

    void firstUse() {
        BatchSetupDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Batch Processing Setup"));
        QVERIFY(d.sourceField()->text().isEmpty());
        QVERIFY(d.destinationField()->text().isEmpty());
        QVERIFY(d.sourceField()->isReadOnly());
        QVERIFY(!d.includeBox()->isChecked());
        QVERIFY(!d.keepBox()->isChecked());
        QVERIFY(!d.keepBox()->isEnabled());
        QVERIFY(!d.hideBox()->isChecked());
        QCOMPARE(comboTexts(d), QStringList({"Document Name", "None", "None", "None", "None"}));
        // The indices run from 0 to 14; 0 is "Document Name" and 14 is "None", the defaults of the
        // first slot and of the other four.
        QCOMPARE(d.namingCombo(0)->count(), 15);
        QCOMPARE(d.serialField()->text(), QStringLiteral("1"));
        QCOMPARE(d.exampleText(), QStringLiteral("MyFile.jpg"));
        QCOMPARE(d.exampleWidget()->text(), QStringLiteral("MyFile.jpg"));
        QCOMPARE(d.includeBox()->text(), QStringLiteral("Include All Subfolders"));
        QCOMPARE(d.keepBox()->text(), QStringLiteral("Keep Source Folder Structure"));
        QCOMPARE(d.hideBox()->text(), QStringLiteral("Hide Quenvar Window While Batching"));
    }

    void storedChoicesAreShown_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("keepEnabled");
        QTest::newRow("both ticked") << true << true << true;
        // A stored tick is shown even while the box is disabled. That differs from unticking
        // include by hand, which clears keep as well (see keepFollowsInclude).
        QTest::newRow("keep without include stays ticked, disabled") << false << true << false;
    }

    void storedChoicesAreShown() {
        QFETCH(bool, include);
        QFETCH(bool, keep);
        QFETCH(bool, keepEnabled);
        QSettings s;
        s.setValue("Batch/SourceFolder", "/photos/in");
        s.setValue("Batch/DestinationFolder", "/photos/out");
        s.setValue("Batch/IncludeSubFolders", include);
        s.setValue("Batch/KeepFolderStructure", keep);
        // Rules are stored as combo box indices in text form: 2 is the upper-case name, 7 the
        // underscore, 5 three digits, 14 nothing and 10 the date.
        s.setValue("Batch/FileNamingRules", QStringList{"2", "7", "5", "14", "10"});
        s.setValue("Batch/StartingSerialNumber", "5");
        s.setValue("Batch/HideWindowWhileBatching", true);
        BatchSetupDialog d;
        QCOMPARE(d.sourceField()->text(), QStringLiteral("/photos/in"));
        QCOMPARE(d.destinationField()->text(), QStringLiteral("/photos/out"));
        QCOMPARE(d.includeBox()->isChecked(), include);
        QCOMPARE(d.keepBox()->isChecked(), keep);
        QCOMPARE(d.keepBox()->isEnabled(), keepEnabled);
        QVERIFY(d.hideBox()->isChecked());
        QCOMPARE(comboTexts(d), QStringList({"DOCUMENT NAME", "_ (underscore)",
                                             "3 Digit Serial Number", "None", "yyyymmdd (date)"}));
        // Slot by slot: "MYFILE", "_", the serial 5 padded to "005", nothing for "None", then
        // today's date and the suffix.
        QCOMPARE(d.exampleText(),
                 "MYFILE_005" + QDate::currentDate().toString("yyyyMMdd") + ".jpg");
    }

    // Bad stored rules give each such slot its default rule.
    void malformedStoredRules() {
        // Slot 0 holds 99, which is outside 0 to 14, and falls back to "Document Name". Slot 1
        // keeps its valid 3. Slot 2 is not a number, and slots 3 and 4 are missing from the list;
        // all three become "None".
        QSettings().setValue("Batch/FileNamingRules", QStringList{"99", "3", "x"});
        BatchSetupDialog d;
        QCOMPARE(comboTexts(d),
                 QStringList({"Document Name", "1 Digit Serial Number", "None", "None", "None"}));
        QCOMPARE(d.exampleText(), QStringLiteral("MyFile1.jpg"));
    }

    void keepFollowsInclude() {
        BatchSetupDialog d;
        d.includeBox()->click();
        QVERIFY(d.keepBox()->isEnabled());
        QVERIFY(!d.keepBox()->isChecked());
        d.keepBox()->click();
        QVERIFY(d.keepBox()->isChecked());
        // Unticking include clears keep as well as disabling it, so ticking include again below
        // does not bring the old choice back.
        d.includeBox()->click();
        QVERIFY(!d.keepBox()->isChecked());
        QVERIFY(!d.keepBox()->isEnabled());
        d.includeBox()->click();
        QVERIFY(d.keepBox()->isEnabled());
        QVERIFY(!d.keepBox()->isChecked());
    }

    // The example pads the serial text as typed; the text "1" shows the fixed examples.
    void exampleName_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QVector<int>>("rules"); // five slots
        QTest::addColumn<QString>("example");
        // Rule 0 gives "MyFile", 7 the underscore, 5 the serial with three digits, and 14 adds
        // nothing.
        QTest::newRow("default serial, 3 digits")
            << "1" << QVector<int>{0, 7, 5, 14, 14} << "MyFile_001.jpg";
        // Rule 6 is four digits, so "5" gets three zeros.
        QTest::newRow("5 under 4 digits")
            << "5" << QVector<int>{0, 6, 14, 14, 14} << "MyFile0005.jpg";
        // The text gets one zero in front, as the number 7 would, and keeps the zeros that were
        // typed.
        QTest::newRow("007 under 2 digits")
            << "007" << QVector<int>{4, 14, 14, 14, 14} << "0007.jpg";
        // Text that is no number is padded like a single digit: one zero under two digits.
        QTest::newRow("abc under 2 digits")
            << "abc" << QVector<int>{4, 14, 14, 14, 14} << "0abc.jpg";
        // Five digits are more than rule 6 asks for, so nothing is added and nothing is cut off.
        // Rule 3, one digit, gives the whole text too.
        QTest::newRow("12345 under 4 digits, twice")
            << "12345" << QVector<int>{6, 7, 3, 14, 14} << "12345_12345.jpg";
        // Rule 1 is the name in lower case, rule 2 in upper case.
        QTest::newRow("letter cases")
            << "1" << QVector<int>{1, 7, 2, 14, 14} << "myfile_MYFILE.jpg";
        // No slot gives any text, and only the suffix is left.
        QTest::newRow("all none") << "1" << QVector<int>{14, 14, 14, 14, 14} << ".jpg";
    }

    void exampleName() {
        QFETCH(QString, serial);
        QFETCH(QVector<int>, rules);
        QFETCH(QString, example);
        // Typed before and after the rules are chosen: both orders give the same example.
        for (bool typedFirst : {true, false}) {
            BatchSetupDialog d;
            if (typedFirst) typeSerial(d, serial);
            for (int slot = 0; slot < 5; ++slot) d.namingCombo(slot)->setCurrentIndex(rules[slot]);
            if (!typedFirst) typeSerial(d, serial);
            QCOMPARE(d.exampleText(), example);
            // The label is compared separately, so a correct example that never reaches the screen
            // fails too.
            QCOMPARE(d.exampleWidget()->text(), example);
        }
    }

    // "Choose..." asks for a folder through the prompt seam; a cancelled picker changes nothing.
    void folderPickers() {
        BatchSetupDialog d;
        // Each answer is pushed just before the click that uses it, so every picker finds exactly
        // one waiting.
        Prompts::pushAnswer(root() + "/in");
        d.sourceButton()->click();
        Prompts::pushAnswer(root() + "/out");
        d.destinationButton()->click();
        // The empty answer stands for a cancelled picker. It comes last, when the source field
        // already has a folder that could be lost.
        Prompts::pushAnswer("");
        d.sourceButton()->click();
        QCOMPARE(d.sourceField()->text(), root() + "/in");
        QCOMPARE(d.destinationField()->text(), root() + "/out");
        // The cancelled picker counts as well, as the history records what was asked and not what
        // was answered.
        QCOMPARE(Prompts::history().size(), 3);
        QCOMPARE(Prompts::history()[0].kind, PromptKind::Folder);
        QCOMPARE(Prompts::history()[0].title, QStringLiteral("Select Directory"));
        // With no source folder stored, the picker starts in the literal /home and not in the HOME
        // of the test environment.
        QCOMPARE(Prompts::history()[0].directory, QStringLiteral("/home"));
    }

    // OK and Cancel store every choice; Esc and the title bar store nothing. Only OK hands the
    // folders over.
    void whatEachWayOutStores_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OK") << "ok" << true << true;
        QTest::newRow("Cancel") << "cancel" << true << false;
        QTest::newRow("Esc") << "esc" << false << false;
        QTest::newRow("title bar") << "close" << false << false;
    }

    void whatEachWayOutStores() {
        QFETCH(QString, way);
        QFETCH(bool, stored);
        QFETCH(bool, accepted);
        BatchSetupDialog d;
        d.show();
        // Esc and close() need a window that is on screen, and the check that the dialog is hidden
        // afterwards means something only if it was shown before.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        Prompts::pushAnswer(root() + "/in");
        d.sourceButton()->click();
        d.includeBox()->click();
        d.keepBox()->click();
        d.hideBox()->click();
        // Only slot 2 changes, so the stored list has to be the defaults with a 5 in the middle:
        // 0, 14, 5, 14, 14.
        d.namingCombo(2)->setCurrentIndex(5);
        typeSerial(d, "007");
        auto* buttons = d.findChild<QDialogButtonBox*>();
        if (way == "ok")
            buttons->button(QDialogButtonBox::Ok)->click();
        else if (way == "cancel")
            buttons->button(QDialogButtonBox::Cancel)->click();
        else if (way == "esc")
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
        QVERIFY(!d.isVisible());
        // A dialog that has not ended also has the result Rejected, so the visibility check above
        // is needed to show that Cancel, Esc and the title bar did end it.
        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        // The field shows the chosen folder in every row, but sourceFolder() gives it only after
        // OK.
        QCOMPARE(d.sourceFolder(), accepted ? root() + "/in" : QString());
        QSettings s;
        QCOMPARE(s.contains("Batch/SourceFolder"), stored);
        if (!stored) {
            // No key at all may exist, so storing just some of the choices would fail as well.
            QVERIFY(s.allKeys().isEmpty());
            return;
        }
        QCOMPARE(s.value("Batch/SourceFolder").toString(), root() + "/in");
        QCOMPARE(s.value("Batch/DestinationFolder").toString(), QString());
        QCOMPARE(s.value("Batch/IncludeSubFolders").toBool(), true);
        QCOMPARE(s.value("Batch/KeepFolderStructure").toBool(), true);
        QCOMPARE(s.value("Batch/HideWindowWhileBatching").toBool(), true);
        // Stored as typed; a number would lose the two leading zeros.
        QCOMPARE(s.value("Batch/StartingSerialNumber").toString(), QStringLiteral("007"));
        QCOMPARE(s.value("Batch/FileNamingRules").toStringList(),
                 QStringList({"0", "14", "5", "14", "14"}));
        // The next dialog shows them.
        BatchSetupDialog next;
        QCOMPARE(next.sourceField()->text(), root() + "/in");
        QCOMPARE(next.namingCombo(2)->currentText(), QStringLiteral("3 Digit Serial Number"));
        // Three digits put two zeros in front of the typed "007", as for the number 7, which gives
        // "00007".
        QCOMPARE(next.exampleText(), QStringLiteral("MyFile00007.jpg"));
    }

    // What the batch takes: the rule texts and the serial text as a number (0 when it is none).
    void settingsForTheBatch_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("start");
        QTest::newRow("number") << "007" << 7;
        QTest::newRow("letters") << "abc" << 0;
    }

    void settingsForTheBatch() {
        QFETCH(QString, serial);
        QFETCH(int, start);
        QSettings s;
        s.setValue("Batch/SourceFolder", root() + "/in");
        s.setValue("Batch/DestinationFolder", root() + "/out");
        s.setValue("Batch/IncludeSubFolders", true);
        s.setValue("Batch/StartingSerialNumber", serial);
        s.setValue("Batch/FileNamingRules", QStringList{"1", "7", "4", "14", "14"});
        BatchSetupDialog d;
        d.okClicked();
        const BatchSettings b = d.batchSettings();
        QCOMPARE(b.sourceFolder, root() + "/in");
        QCOMPARE(b.destinationFolder, root() + "/out");
        QVERIFY(b.includeSubFolders);
        // This key was not stored above, so the check covers its default.
        QVERIFY(!b.keepFolderStructure);
        // The batch gets texts and not indices, and their letter case matters: "document name" is
        // the lower-case rule 1, "Document Name" would be rule 0.
        QCOMPARE(b.ruleTexts, QStringList({"document name", "_ (underscore)",
                                           "2 Digit Serial Number", "None", "None"}));
        QCOMPARE(b.startingNumber, start);
        // The text stays available next to the number, so "abc" is still "abc" although the batch
        // starts at 0.
        QCOMPARE(d.startingNumberText(), serial);
    }

    // Without a user the dialog is not shown; a scripted OK or Cancel acts as that button.
    void promptSeam_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OK") << "Ok" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("nobody answers") << "" << false;
    }

    void promptSeam() {
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QSettings().setValue("Batch/SourceFolder", root() + "/in");
        // With no answer waiting, the call has to return as if cancelled; it must not wait for a
        // user who is not there.
        if (!answer.isEmpty()) Prompts::pushAnswer(answer);
        BatchSetupDialog d;
        QCOMPARE(execBatchSetupDialog(d), accepted);
        QVERIFY(!d.isVisible());
        QCOMPARE(Prompts::history().size(), 1);
        QCOMPARE(Prompts::history()[0].kind, PromptKind::Dialog);
        QCOMPARE(Prompts::history()[0].title, QStringLiteral("Batch Processing Setup"));
        QCOMPARE(d.sourceFolder(), accepted ? root() + "/in" : QString());
        // True for all three rows: an unanswered dialog acts like Cancel, and Cancel stores the
        // choices.
        QVERIFY(QSettings().contains("Batch/FileNamingRules"));
    }

    // With a user the dialog runs modally until a button is pressed.
    void shownToAUser() {
        // The environment of the tests sets "log", which keeps dialogs off the screen. An empty
        // value together with the widget backend lets this one really open.
        qputenv("ZRQ_PROMPTS", "");
        installWidgetPrompts();
        QSettings().setValue("Batch/DestinationFolder", root() + "/out");
        BatchSetupDialog d;
        // The timers are set before the call below, which blocks in the dialog's own event loop.
        // This one fires inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [] {
            auto* shown = qobject_cast<BatchSetupDialog*>(QApplication::activeModalWidget());
            if (!shown) return;
            shown->namingCombo(1)->setCurrentIndex(7);
            shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        // If the first timer finds no dialog, nobody presses OK and the loop would run on;
        // rejecting after 5 seconds turns that into a failed check.
        QTimer::singleShot(5000, [] {
            if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                open->reject();
        });
        const bool accepted = execBatchSetupDialog(d);
        // Put back before the checks, because a failing QVERIFY returns at once and would leave
        // the following tests with real dialogs.
        Prompts::setBackend({});
        qputenv("ZRQ_PROMPTS", "log");
        QVERIFY(accepted);
        QCOMPARE(d.destinationFolder(), root() + "/out");
        QCOMPARE(d.namingRuleTexts()[1], QStringLiteral("_ (underscore)"));
    }

    // Progress: the first texts come from the total and the stored average (100 s per file
    // before any batch has finished).
    void progressTexts_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("estimate");
        // An invalid variant means that nothing is stored: 3 files at 100 s are 300 s.
        QTest::newRow("first batch, 3 files") << 3 << QVariant() << "5 mins 0 secs";
        // 37 * 100 = 3700 s, which is 3600 + 60 + 40. One hour is written "hr", while a single
        // minute still reads "mins".
        QTest::newRow("37 files") << 37 << QVariant(100) << "1 hr 1 mins 40 secs";
        // 7200 s is exactly two hours: zero units after the first one shown are kept, but zero
        // units in front of it are left out, as in "45 secs" below.
        QTest::newRow("72 files") << 72 << QVariant(100) << "2 hrs 0 mins 0 secs";
        QTest::newRow("one file at 45 s") << 1 << QVariant(45) << "45 secs";
        QTest::newRow("one file at 90 s") << 1 << QVariant(90) << "1 mins 30 secs";
        // 3 * 2500 = 7500 s, two hours and 300 s.
        QTest::newRow("two hours and a bit") << 3 << QVariant(2500) << "2 hrs 5 mins 0 secs";
        QTest::newRow("no files") << 0 << QVariant(100) << "0 secs";
    }

    void progressTexts() {
        QFETCH(int, total);
        QFETCH(QVariant, stored);
        QFETCH(QString, estimate);
        if (stored.isValid()) QSettings().setValue("AverageProcTime", stored);
        BatchProgressDialog d(total);
        QCOMPARE(d.windowTitle(), QStringLiteral("Batch Processing Progress"));
        QCOMPARE(d.completedText(), QStringLiteral("0/%1 Completed. ").arg(total));
        QCOMPARE(d.estimateText(), "Estimated Time: " + estimate);
        QCOMPARE(d.remainingTimeText(), estimate);
        QCOMPARE(d.fileText(), QStringLiteral("Processing ... "));
        QCOMPARE(d.overallProgressBar()->maximum(), total);
        QCOMPARE(d.abortToolButton()->text(), QStringLiteral("Abort"));
        QVERIFY(d.overallProgressBar()->minimumWidth() >= 360);
        QVERIFY(d.fileBar->minimumWidth() >= 360);
        d.setCompletedCount(total);
        // Without the full stop and space that end the first text; the comparison is exact, so the
        // two forms must not be mixed up.
        QCOMPARE(d.completedText(), QStringLiteral("%1/%1 Completed").arg(total));
        QCOMPARE(d.estimateText(), QStringLiteral("Estimated Time: 0 secs"));
    }

    // "AverageProcTime" is written only when the last counted file is completed.
    void averageStoredAtTheLastFile_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("stored"); // -1: nothing written
        // The loop passes 40, 41 and 42, so a stored 42 is the last value and neither the first
        // nor the mean.
        QTest::newRow("every file completed") << 3 << 3 << 42;
        QTest::newRow("a file skipped or never reached") << 3 << 2 << -1;
        QTest::newRow("no files") << 0 << 0 << -1;
    }

    void averageStoredAtTheLastFile() {
        QFETCH(int, total);
        QFETCH(int, completed);
        QFETCH(int, stored);
        BatchProgressDialog d(total);
        for (int n = 1; n <= completed; ++n) {
            d.storeAverageProcTime(40 + n - 1);
            d.setCompletedCount(n);
        }
        // The key itself is checked first, since reading a missing one as a number would just give
        // 0.
        QCOMPARE(QSettings().contains("AverageProcTime"), stored >= 0);
        if (stored >= 0) QCOMPARE(QSettings().value("AverageProcTime").toInt(), stored);
    }

    void abortMarksTheDialog() {
        BatchProgressDialog d(4);
        d.show();
        QVERIFY(!d.isAborted());
        d.setProcessingFile("IMG_1.jpg");
        QCOMPARE(d.fileText(), QStringLiteral("Processing IMG_1.jpg ..."));
        d.abortToolButton()->click();
        QVERIFY(d.isAborted());
        QCOMPARE(d.fileText(), QStringLiteral("Cancelling ..."));
        QVERIFY(!d.abortToolButton()->isEnabled());
        // Abort only marks the dialog, which stays open with its button disabled. Closing it is
        // left to the end of the batch, as abortFromTheDialog shows.
        QVERIFY(d.isVisible());
    }

    // A batch fed through the dialog with a clock that moves 30 s per file: counts, estimates
    // from the mean so far, the file in hand, and the average kept for the next batch.
    void batchWithAScriptedClock() {
        const QString src = root() + "/src";
        for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) makeFile(src, f);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        qint64 now = 0;
        // The runner asks this function for the time, and `now` moves only in onSave, so the
        // estimates do not depend on how fast the machine is.
        runner.setClock([&now] { return now; });
        BatchSettings s;
        s.sourceFolder = src;
        s.destinationFolder = root() + "/dst";
        QVERIFY(QDir().mkpath(s.destinationFolder));
        s.ruleTexts = QStringList{"Document Name", "None", "None", "None", "None"};
        QCOMPARE(runner.prepare(s), QString());
        // The total comes from the runner, so prepare() has to have listed the files before the
        // dialog is made.
        BatchProgressDialog d(runner.batchFileCount);
        showBatchProgress(runner, d);
        // Nothing is measured yet, so the default of 100 s per file applies: 4 * 100 = 400 s.
        QCOMPARE(d.estimateText(), QStringLiteral("Estimated Time: 6 mins 40 secs"));
        QStringList seen;
        editor.onSave = [&] {
            now += 30000;
            seen << d.fileText();
        };
        QStringList estimates;
        // Connected after showBatchProgress(), because slots run in the order of their connection:
        // the dialog has to take in the new count before its texts are read here.
        connect(&runner, &BatchRunner::fileCompleted, this,
                [&] { estimates << d.completedText() + " " + d.estimateText(); });
        runner.run();
        // Every file takes 30 s, so the mean stays 30 and the estimate is 30 times the files left:
        // 90, 60, 30 and 0 s.
        QCOMPARE(estimates, QStringList({"1/4 Completed Estimated Time: 1 mins 30 secs",
                                         "2/4 Completed Estimated Time: 1 mins 0 secs",
                                         "3/4 Completed Estimated Time: 30 secs",
                                         "4/4 Completed Estimated Time: 0 secs"}));
        QCOMPARE(seen.size(), 4);
        // Only the beginning is compared, so the test does not rely on the order in which the
        // files are taken.
        for (const QString& text : seen) QVERIFY2(text.startsWith("Processing "), qPrintable(text));
        // 120 s over 4 files; the next batch would start its estimate from this value.
        QCOMPARE(QSettings().value("AverageProcTime").toInt(), 30);
    }

    // Abort in the dialog stops the batch before the next file and closes the dialog; the
    // stored average stays.
    void abortFromTheDialog() {
        // A value known beforehand, so the last check can tell that the aborted batch did not
        // replace it.
        QSettings().setValue("AverageProcTime", 77);
        // root() is the same for the whole process, so this test uses folders of its own; files of
        // another test would change the count.
        const QString src = root() + "/src2";
        for (const char* f : {"a.jpg", "b.jpg", "c.jpg"}) makeFile(src, f);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        BatchSettings s;
        s.sourceFolder = src;
        s.destinationFolder = root() + "/dst2";
        QVERIFY(QDir().mkpath(s.destinationFolder));
        s.ruleTexts = QStringList{"Document Name", "None", "None", "None", "None"};
        QCOMPARE(runner.prepare(s), QString());
        BatchProgressDialog d(runner.batchFileCount);
        d.show();
        showBatchProgress(runner, d);
        // Abort is pressed while the first file is being saved. That file is still completed, and
        // the other two are not started, hence the single saved entry.
        editor.onSave = [&d] { d.abortToolButton()->click(); };
        runner.run();
        QCOMPARE(editor.saved.size(), 1);
        QVERIFY(runner.batchAborted);
        // The dialog ends as accepted even after an abort, so its result does not show how the
        // batch ended; batchAborted does.
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
        QCOMPARE(QSettings().value("AverageProcTime").toInt(), 77);
    }
};

// The main() made here sets up the isolated environment before it constructs QApplication, which
// reads QT_QPA_PLATFORM at that point.
ZRQ_TEST_MAIN(BatchDialogsTest)
#include "batchdialogs_test.moc"
