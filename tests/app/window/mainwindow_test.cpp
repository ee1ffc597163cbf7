// The editor window: loading, OK and CANCEL by editor mode, the full-size run on a copy, the
// commands refused or postponed while an engine call runs, settings, and the close question.
#include "fakeengine.h"
#include "testprofiles.h"
#include "imageview.h"
#include "mymainwindow.h"
#include "prompts.h"
#include "zrimage.h"
#include "zrqtest.h"
#include "zrslider.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <memory>

using zrqtest::FakeEngine;

namespace {

// A host's 8-bit pixel buffer with padded rows.
struct HostImage {
    int w = 120, h = 90, rowBytes = 120 * 3 + 7;
    std::vector<uint8_t> bytes;
    HostImage() : bytes(size_t(h) * rowBytes) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 % 200);
    }
};

void showWindow(MyMainWindow& w) {
    w.resize(1100, 760);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zrqtest::ProcessBinding> binding;

    std::unique_ptr<MyMainWindow> pluginWindow(HostImage& host, bool noUI = false,
                                               const piParam* params = nullptr) {
        auto w = std::make_unique<MyMainWindow>(host.w, host.h, host.bytes.data(), host.rowBytes, 1,
                                                params, noUI);
        if (!noUI) showWindow(*w);
        w->doPreProcessing(!noUI);
        return w;
    }

private slots:
    void initTestCase() { binding = std::make_unique<zrqtest::ProcessBinding>(); }
    void cleanupTestCase() { binding.reset(); }
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
        QSettings().clear();
    }

    // Before an image the editing controls are off; the first load turns them on, estimates
    // the noise once and shows a processed preview.
    void standaloneLoad() {
        FakeEngine engine(*gImProc);
        MyMainWindow w;
        showWindow(w);
        QVERIFY(!w.okButtonWidget()->isEnabled());
        QVERIFY(w.cancelButtonWidget()->isEnabled());
        QCOMPARE(w.okButtonWidget()->text(), QStringLiteral("SAVE AS"));
        QCOMPARE(w.cancelButtonWidget()->text(), QStringLiteral("EXIT"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Brisolt Quenvar 6 v6.0.0"));
        QVERIFY(!w.imageDataObject());

        QVERIFY(w.openImage(zrqtest::writeTestPhoto("first.png")));
        QVERIFY(w.okButtonWidget()->isEnabled());
        QCOMPARE(engine.estimateCalls, 1);
        QVERIFY(w.noiseEstimated);
        QVERIFY(!engine.noiseCalls.empty());
        QVERIFY(w.unsavedResult); // a preview was processed
        QCOMPARE(w.imageWidget()->zoomFactor(), 2.0);
        QCOMPARE(w.width, 96);

        MyImageData* first = w.imageDataObject();
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("second.png", 50, 40)));
        QVERIFY(w.imageDataObject() != first);
        QCOMPARE(w.width, 50);
        QCOMPARE(engine.estimateCalls, 2);
        QVERIFY(!w.openImage(zrqtest::environment().root() + "/missing.png"));
        QCOMPARE(w.width, 50);
        QCOMPARE(Prompts::history().last().text,
                 QStringLiteral("This image failed to load because the file cannot be read (No "
                                "such file or directory).\nDo you want to try another image?"));
    }

    // One emission, one delivery: after several loads one parameter change still runs one
    // preview.
    void connectionsAreMadeOncePerImage() {
        FakeEngine engine(*gImProc);
        MyMainWindow w;
        showWindow(w);
        for (int i = 0; i < 4; ++i) QVERIFY(w.openImage(zrqtest::writeTestPhoto("same.png")));
        const size_t before = engine.noiseCalls.size();
        emit w.paramsChanged(&w.params);
        QCOMPARE(engine.noiseCalls.size(), before + 1);
    }

    void pluginWindowForm() {
        FakeEngine engine(*gImProc);
        HostImage host;
        auto w = pluginWindow(host);
        QCOMPARE(w->okButtonWidget()->text(), QStringLiteral("OK"));
        QCOMPARE(w->cancelButtonWidget()->text(), QStringLiteral("CANCEL"));
        QVERIFY(w->windowTitle().endsWith(QStringLiteral(" - Host Plugin")));
        QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(w->editMode, int(MyMainWindow::Plugin));
    }

    void okAndCancelInThePluginForm_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("engineResult");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("OK applied") << "OK" << 1 << 0 << false;
        QTest::newRow("OK, filter failed") << "OK" << -600 << -1 << true;
        QTest::newRow("OK, cancelled") << "OK" << 0 << 1 << true;
        QTest::newRow("OK, refused") << "OK" << -3 << -1 << true;
        QTest::newRow("CANCEL") << "CANCEL" << 1 << 1 << false;
    }

    // The host's pixels change only when the run ended applied, and only when the window
    // hands the result over.
    void okAndCancelInThePluginForm() {
        QFETCH(QString, button);
        QFETCH(int, engineResult);
        QFETCH(int, errorCode);
        QFETCH(bool, warned);
        FakeEngine engine(*gImProc);
        engine.addToSamples = 1;
        HostImage host;
        const std::vector<uint8_t> original = host.bytes;
        auto w = pluginWindow(host);
        engine.noiseResults = {engineResult};
        Prompts::clearHistory();
        (button == "OK" ? w->okButtonWidget() : w->cancelButtonWidget())->click();
        QCOMPARE(w->errorCode, errorCode);
        QCOMPARE(!Prompts::history().isEmpty() &&
                     Prompts::history().last().text == "Processing error encountered.",
                 warned);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        QCOMPARE(host.bytes, original);
        QCOMPARE(w->applyResultToSource(), errorCode == 0);
        if (errorCode == 0) {
            QCOMPARE(int(host.bytes[0]), original[0] + 1);
            QCOMPARE(host.bytes[size_t(host.w) * 3], original[size_t(host.w) * 3]); // padding
        } else {
            QCOMPARE(host.bytes, original);
        }
    }

    // Without the window the modal progress dialog carries the cancel.
    void progressDialogCancel() {
        FakeEngine engine(*gImProc);
        HostImage host;
        auto w = pluginWindow(host, true);
        bool dialogShown = false;
        engine.duringNoiseReduction = [&] {
            QProgressDialog* d = w->currentProgressDialog();
            dialogShown = d && d->isVisible() && d->maximum() == 100000;
            if (d) d->cancel();
        };
        w->okClicked();
        QVERIFY(dialogShown);
        QCOMPARE(w->errorCode, 1);
        QCOMPARE(Prompts::history().last().text, QStringLiteral("Processing error encountered."));
        QVERIFY(!w->currentProgressDialog());
    }

    // While a full-size run pumps events, what would replace, save or free the image is
    // refused, and a preview waits (the engine would refuse it).
    void refusedWhileProcessing_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("drop") << "drop";
        QTest::newRow("open") << "open";
        QTest::newRow("OK again") << "ok";
        QTest::newRow("preview") << "preview";
    }

    void refusedWhileProcessing() {
        QFETCH(QString, action);
        FakeEngine engine(*gImProc);
        MyMainWindow w;
        showWindow(w);
        const QString first = zrqtest::writeTestPhoto("first.png");
        QVERIFY(w.openImage(first));
        MyImageData* data = w.imageDataObject();
        const uint8_t* pixels = w.pixels;
        const size_t callsBefore = engine.noiseCalls.size();
        QSignalSpy done(data, &ZrImageData::procDone);
        Prompts::clearHistory();
        const QString other = zrqtest::writeTestPhoto("other.png", 40, 30);
        engine.duringNoiseReduction = [&] {
            if (action == "drop") emit w.imageArea()->fileDropped(other);
            if (action == "open") w.open();
            if (action == "ok") w.okClicked();
            if (action == "preview") w.doViewChanged();
        };
        QCOMPARE(w.processFullImage(), 1);
        QCOMPARE(w.imageDataObject(), data);
        QCOMPARE(w.pixels, pixels);
        QCOMPARE(w.width, 96);
        QVERIFY(Prompts::history().isEmpty()); // no file picker, no question
        QCOMPARE(engine.noiseCalls.size(), callsBefore + 1);
        QCOMPARE(done.count(), 0);
        if (action == "preview") {
            QTRY_COMPARE(done.count(), 1); // the preview runs once the run has returned
            QCOMPARE(engine.noiseCalls.size(), callsBefore + 2);
        }
    }

    // CANCEL and closing during the run happen after it, so its end cannot undo them.
    void postponedWhileProcessing_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("CANCEL") << "cancel";
        QTest::newRow("close") << "close";
    }

    void postponedWhileProcessing() {
        QFETCH(QString, action);
        FakeEngine engine(*gImProc);
        engine.addToSamples = 1;
        HostImage host;
        const std::vector<uint8_t> original = host.bytes;
        auto w = pluginWindow(host);
        bool visibleDuring = false;
        engine.duringNoiseReduction = [&] {
            if (action == "cancel")
                w->cancelButtonWidget()->click();
            else
                w->close();
            visibleDuring = w->isVisible();
        };
        w->okClicked();
        QVERIFY(visibleDuring);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        if (action == "cancel") {
            QCOMPARE(w->errorCode, 1);
            QVERIFY(!w->applyResultToSource());
            QCOMPARE(host.bytes, original);
        } else {
            QCOMPARE(w->errorCode, 0);
        }
    }

    // A save works on a copy: the source keeps its pixels, so a second run processes the
    // original again and the preview keeps showing it through the parameters.
    void fullSizeRunLeavesTheSource() {
        FakeEngine engine(*gImProc);
        engine.addToSamples = 100;
        MyMainWindow w;
        showWindow(w);
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("photo.png")));
        const std::vector<uint8_t> source(w.pixels, w.pixels + size_t(w.height) * w.rowBytes);
        QCOMPARE(w.processFullImage(), 1);
        QCOMPARE(w.processFullImage(), 1);
        QVERIFY(std::equal(source.begin(), source.end(), w.pixels));
        const auto* processed = reinterpret_cast<const uint16_t*>(w.processedImage());
        QCOMPARE(int(processed[0]), reinterpret_cast<const uint16_t*>(source.data())[0] + 100);
    }

    // With relative start-up parameters the window keeps working in absolute values; only
    // what it hands on is relative.
    void relativeStartupParameters() {
        FakeEngine engine(*gImProc);
        QSettings().setValue("STARTUP_MODE", 1);
        HostImage host;
        piParam relative = piParam::defaults();
        relative.RMD = 1;
        relative.MST = 2.0;
        relative.NGD = 0.5;
        auto w = pluginWindow(host, false, &relative);
        QCOMPARE(w->params.RMD, 0);
        const piParam absolute = w->params;
        QVERIFY(absolute.MST > 0 && absolute.MST <= 1);
        w->okClicked();
        QCOMPARE(w->errorCode, 0);
        QVERIFY(w->params == absolute);
        QCOMPARE(engine.noiseCalls.back().levels.lumaLevel, float(absolute.MST) * 0.15f);
        const piParam handed = w->resultParameters();
        QCOMPARE(handed.RMD, 1);
        QVERIFY(std::abs(handed.MST - 2.0) < 1e-4);
        QSettings().setValue("STARTUP_MODE", 0);
        QVERIFY(w->resultParameters() == absolute);
    }

    void exitAndCancelByMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("answer"); // "" = no question expected
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("settingsWritten");
        QTest::newRow("standalone, defaults: no question") << 0 << false << "" << true << true;
        QTest::newRow("standalone, changed, Cancel") << 0 << true << "Cancel" << false << false;
        QTest::newRow("standalone, changed, No") << 0 << true << "No" << true << true;
        QTest::newRow("standalone, changed, Yes then Save As cancelled")
            << 0 << true << "Yes" << false << false;
        QTest::newRow("command-line file never asks") << 2 << true << "" << true << true;
    }

    // EXIT (standalone) and CANCEL (command-line file) close the window; only the standalone
    // form asks about unsaved changes, and a kept window writes no settings.
    void exitAndCancelByMode() {
        QFETCH(int, mode);
        QFETCH(bool, changed);
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        QFETCH(bool, settingsWritten);
        FakeEngine engine(*gImProc);
        MyMainWindow w;
        if (mode == 2) {
            w.editMode = 2;
            emit w.editorModeChanged(2);
        }
        showWindow(w);
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("photo.png")));
        QVERIFY(w.unsavedResult);
        if (changed) {
            piParam p = w.params;
            p.MST = 0.5;
            w.setParameters(p);
        }
        if (!answer.isEmpty()) Prompts::pushAnswer(answer);
        Prompts::clearHistory();
        w.cancelButtonWidget()->click();
        // The question once; Yes goes on to Save As, whose file picker is cancelled.
        QCOMPARE(Prompts::history().size(), answer.isEmpty() ? 0 : answer == "Yes" ? 2 : 1);
        if (!answer.isEmpty())
            QCOMPARE(
                Prompts::history()[0].text,
                QStringLiteral("There are unsaved changes.\nDo you want to save your changes?"));
        QCOMPARE(!w.isVisible(), closed);
        QCOMPARE(QSettings().contains("geometry"), settingsWritten);
        QCOMPARE(QSettings().contains("recentFiles"), settingsWritten && mode == 0);
    }

    // With a command-line file the File commands that would open, save elsewhere or quit are
    // off; Batch Process follows the loaded image.
    void commandLineFileMode() {
        MyMainWindow w;
        w.editMode = 2;
        emit w.editorModeChanged(2);
        QCOMPARE(w.okButtonWidget()->text(), QStringLiteral("OK"));
        QCOMPARE(w.okButtonWidget()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Return")));
        QCOMPARE(w.cancelButtonWidget()->shortcut(), QKeySequence(QStringLiteral("Esc")));
        QVERIFY(!w.imageArea()->acceptDrops());
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!w.windowTitle().contains("Host Plugin"));
        QMenu* file = w.menuBar()->actions().first()->menu();
        QCOMPARE(w.menuBar()->actions().first()->text(), QStringLiteral("&File"));
        QMap<QString, QAction*> actions;
        for (QAction* a : file->actions())
            if (!a->isSeparator()) actions.insert(a->text(), a);
        for (const char* text : {"&Open...", "&Recent Files", "Save", "Save As...", "E&xit"}) {
            QVERIFY2(actions.contains(text), text);
            QVERIFY2(!actions[text]->isEnabled(), text);
        }
        QVERIFY(!actions["Batch Process..."]->isEnabled());
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("photo.png")));
        QVERIFY(actions["Batch Process..."]->isEnabled());
        for (const char* text : {"&Open...", "Save", "Save As...", "E&xit"})
            QVERIFY2(!actions[text]->isEnabled(), text);
    }

    void editingControlsWaitForAPhoto_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("before"); // enabled before the first photo
        for (const char* name : {"presetsPanel", "okButton", "leftToggle", "rightToggle",
                                 "originalButton", "processedButton", "resetButton", "zoomToggle",
                                 "zoomOptions", "previewModeBox", "paramScrollArea"})
            QTest::newRow(name) << name << false;
        QTest::newRow("cancelButton") << "cancelButton" << true;
        QTest::newRow("menuButton") << "menuButton" << true;
    }

    // Before the first photo the editing controls are off, EXIT and MENU on; the photo turns
    // them all on.
    void editingControlsWaitForAPhoto() {
        QFETCH(QString, name);
        QFETCH(bool, before);
        MyMainWindow w;
        showWindow(w);
        QWidget* widget = w.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->isEnabled(), before);
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("photo.png")));
        QVERIFY(widget->isEnabled());
    }

    void undoReachesTheOpeningValues_data() {
        QTest::addColumn<bool>("plugin");
        QTest::addColumn<bool>("relative");
        QTest::newRow("standalone") << false << false;
        QTest::newRow("plug-in") << true << false;
        QTest::newRow("plug-in with relative values") << true << true;
    }

    // The first change can be undone, back to the values the photo opened with (relative ones
    // already made absolute), and no further.
    void undoReachesTheOpeningValues() {
        QFETCH(bool, plugin);
        QFETCH(bool, relative);
        FakeEngine engine(*gImProc);
        HostImage host;
        piParam given = piParam::defaults();
        given.MST = 0.3;
        given.AHN = -0.25;
        if (relative) {
            given.RMD = 1;
            given.MST = 2.0;
        }
        std::unique_ptr<MyMainWindow> w;
        if (plugin) {
            w = pluginWindow(host, false, &given);
        } else {
            w = std::make_unique<MyMainWindow>();
            showWindow(*w);
            w->setParameters(given); // carried over from an earlier photo
            QVERIFY(w->openImage(zrqtest::writeTestPhoto("photo.png")));
        }
        const piParam opened = w->params;
        QCOMPARE(opened.RMD, 0);
        QVERIFY(!w->undoButtonWidget()->isEnabled());
        w->slider("MAG")->setSliderValue(0.6);
        emit w->slider("MAG")->sliderChanged(w->slider("MAG"));
        QVERIFY(w->undoButtonWidget()->isEnabled());
        w->undoToolButtonClicked();
        QVERIFY(w->params == opened);
        QCOMPARE(w->slider("MST")->value(), opened.MST);
        QVERIFY(!w->undoButtonWidget()->isEnabled());
        QVERIFY(w->redoButtonWidget()->isEnabled());
    }

    // A display profile that cannot be used leaves the pixels unconverted: the processed
    // preview is still shown, not thrown away.
    void previewShownWhenTheProfileCannotBeUsed() {
        FakeEngine engine(*gImProc);
        engine.addToSamples = 3000;
        MyMainWindow w;
        showWindow(w);
        const QByteArray broken(200, 'x');
        gImProc->sourceProfile = reinterpret_cast<const uint8_t*>(broken.constData());
        gImProc->sourceProfileSize = broken.size();
        const bool opened = w.openImage(zrqtest::writeTestPhoto("photo.png"));
        MyImageData* data = w.imageDataObject();
        const QImage view = data ? *data->viewImagePtr() : QImage();
        const QImage source = data ? *data->sourceViewImage() : QImage();
        gImProc->sourceProfile = nullptr;
        gImProc->sourceProfileSize = 0;
        QVERIFY(opened);
        QVERIFY(w.unsavedResult); // a processed preview arrived
        QVERIFY(!source.isNull());
        QVERIFY(view != source); // and is what the view paints
        QVERIFY(source.pixel(5, 5) != qRgb(0, 0, 0) || source.pixel(40, 20) != qRgb(0, 0, 0));
    }

    void settingsRestored() {
        const QString recent = zrqtest::writeTestPhoto("recent.png", 8, 8);
        QSize saved;
        {
            MyMainWindow w;
            w.resize(1150, 700); // above the minimum the three columns need
            w.move(40, 30);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.setEnableGUI(true);
            w.brightnessButton(2)->click();
            w.groupHeader(0)->click(); // closes the group open by default
            w.groupHeader(2)->click();
            // As low as the window goes, which this 600-pixel high screen holds.
            w.resize(1150, 0);
            saved = w.geometry().size();
            w.recentFiles = QStringList{recent, "/p/deleted-meanwhile.png"};
            QVERIFY(w.close());
        }
        QSettings s;
        QCOMPARE(s.value("AutoBrightness").toInt(), 2);
        QCOMPARE(s.value("recentFiles").toStringList(),
                 QStringList({recent, "/p/deleted-meanwhile.png"}));
        QCOMPARE(s.value("tab1Sliders").toBool(), false);
        QCOMPARE(s.value("tab2Sliders").toBool(), false);
        QCOMPARE(s.value("tab3Sliders").toBool(), true);
        MyMainWindow again;
        // The height comes back; the width as far as this 800-pixel wide screen allows.
        const int screenWidth = again.screen()->availableGeometry().width();
        QCOMPARE(again.geometry().size(),
                 QSize(std::max(screenWidth, again.minimumSizeHint().width()), saved.height()));
        QCOMPARE(again.brightnessLevel, 2);
        QVERIFY(again.brightnessButton(2)->isChecked());
        QVERIFY(!again.groupHeader(0)->isChecked());
        QVERIFY(again.groupHeader(2)->isChecked());
        QCOMPARE(again.recentFiles, QStringList{recent}); // a missing file drops out
    }

    // The monitor profile is known only once the window is shown; the photo opened before is
    // then converted again for it.
    void monitorProfileAppliedAfterShowing() {
        MyMainWindow w;
        showWindow(w);
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("photo.png")));
        const QImage before = *w.imageDataObject()->viewImagePtr();
        cmsHPROFILE wide = zrqtest::wideGamutProfile();
        const QString icc = zrqtest::environment().root() + "/monitor.icc";
        QFile f(icc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(zrqtest::profileBytes(wide));
        f.close();
        cmsCloseProfile(wide);
        qputenv("ZRQ_MONITOR_PROFILE", QFile::encodeName(icc));
        gImProc->setDisplayProfile(w.windowHandle());
        QVERIFY(gImProc->displayProfileSize > 0);
        w.displayProfileChanged();
        const QImage after = *w.imageDataObject()->viewImagePtr();
        QVERIFY(after != before);
        QVERIFY(*w.imageDataObject()->sourceViewImage() != before);
    }

    // The busy answer of the engine (1 without processing) never passes for a preview: a
    // preview arriving during another call is not run until that call returns.
    void previewDuringPreviewIsNotDoubled() {
        FakeEngine engine(*gImProc);
        MyMainWindow w;
        showWindow(w);
        QVERIFY(w.openImage(zrqtest::writeTestPhoto("photo.png")));
        const size_t before = engine.noiseCalls.size();
        engine.duringNoiseReduction = [&] { w.doViewChanged(); };
        w.doViewChanged();
        QCOMPARE(engine.noiseCalls.size(), before + 1);
        QTRY_COMPARE(engine.noiseCalls.size(), before + 2);
    }
};

ZRQ_TEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
