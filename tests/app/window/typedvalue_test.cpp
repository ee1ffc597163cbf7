// What a value box shows is the value every action uses: a value typed into Overall Strength
// without Return, then one action of the window through its own events (the window filters the
// application's events, as the program installs it), and what the action made carries the typed
// value: the saved file's run, the host's record, the snapshot, the preset, the compared view,
// the quit question.
#include "fakeengine.h"
#include "imageview.h"
#include "mymainwindow.h"
#include "navview.h"
#include "presetitem.h"
#include "prompts.h"
#include "zrimage.h"
#include "zrpresets.h"
#include "zrqtest.h"
#include "zrsavepresetdialog.h"
#include "zrslider.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <memory>

using zrqtest::FakeEngine;

namespace {

// It differs from both committed values in the table, 0.5 and 0.0, so the result of an action
// shows which of the two it used.
const double kTyped = 0.3;
const QSize kPhoto(640, 427); // larger than the view at 200 %: a preview is a part of it
// asked() compares the whole text, so this has to match the window's question to the letter, line
// break included.
const char kQuestion[] = "There are unsaved changes.\nDo you want to save your changes?";

// The text has to match with its mnemonic, as in "E&xit". The result is null if the menu has no
// such entry.
QAction* actionNamed(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

} // namespace

// One process binding serves the whole run, while the engine and the window are made anew for each
// row. A test opens its window, types without committing, performs one action, and then reads the
// engine's record of runs or the window's state to see which value was used.
class TypedValueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zrqtest::ProcessBinding> binding;
    // Stands in for the real processing and records the size and levels of each run. The window
    // uses it while it lives, so cleanup() destroys the window first.
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MyMainWindow> w;
    // The plug-in window is given a pointer into this buffer, so it must not be resized or
    // released while that window is open.
    std::vector<uint8_t> hostPixels;
    std::deque<PromptAnswer> replies; // the scripted user's answers, in order

    QLineEdit* box() const { return w->slider("MST")->edit(); }

    // The window of the editor mode, active, over a photo, with the value given committed.
    void openWindow(int mode, double committed) {
        // Settings are cleared before each test, so this has to be written again each time, before
        // the window is constructed.
        QSettings().setValue("ZR_SHOW_FIRST_TIME_UI", true); // no guide over the window
        if (mode == MyMainWindow::Plugin) {
            // Three bytes per pixel, rows without padding: 640 * 427 * 3 = 819840 bytes, and the
            // row length passed below is 1920.
            hostPixels.assign(size_t(kPhoto.width()) * kPhoto.height() * 3, 90);
            w = std::make_unique<MyMainWindow>(kPhoto.width(), kPhoto.height(), hostPixels.data(),
                                               kPhoto.width() * 3, 1, nullptr, false);
        } else {
            w = std::make_unique<MyMainWindow>();
            if (mode == MyMainWindow::CommandLineFile) {
                // The constructor used here takes no mode, so the mode is set afterwards and the
                // signal sent by hand to let the listeners follow.
                w->editMode = mode;
                emit w->editorModeChanged(mode);
            }
        }
        // Installed on the application, the window sees events meant for other widgets too, and so
        // can act on a pending value before a click or key reaches its target.
        qApp->installEventFilter(w.get());
        w->resize(1150, 760);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The plug-in window already has its pixels from the constructor and needs just the
        // preparation. The other modes load a photo from a file.
        if (mode == MyMainWindow::Plugin)
            QVERIFY(w->doPreProcessing(true));
        else
            QVERIFY(w->openImage(
                zrqtest::writeTestPhoto("photo.png", kPhoto.width(), kPhoto.height())));
        w->activateWindow();
        // Keys are later sent to the window and not to a widget, so it has to be active for them
        // to find the box that has the focus.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // Setting a slider does not report, so the signal is sent by hand to make the window take
        // the value over. With 0.0 nothing is sent, and the check below confirms that the
        // parameter is 0 to begin with.
        if (committed != 0.0) {
            ZrSlider* s = w->slider("MST");
            s->setSliderValue(committed);
            emit s->sliderChanged(s);
        }
        QCOMPARE(w->params.MST, committed);
    }

    // Typed as a user types, the box keeping the focus and nothing committed.
    void typeValue(const QString& text) {
        QTest::mouseClick(box(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box()));
        box()->selectAll();
        // Keys go to the window's handle, so they take the usual way through the application, its
        // event filter and the shortcuts, to the focused box. toLatin1() limits the text to plain
        // characters.
        for (QChar c : text) QTest::keyClick(w->windowHandle(), c.toLatin1());
        // The text is still exactly as typed, "0.3" and not "0.30", which shows that nothing has
        // been committed or reformatted yet.
        QCOMPARE(box()->text(), text);
    }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w->windowHandle(), k, modifiers);
    }

    void click(QWidget* target, const QPoint& at = QPoint()) {
        // A null point stands for the centre, so the corner (0, 0) cannot be asked for through
        // this helper.
        QTest::mouseClick(target, Qt::LeftButton, {}, at.isNull() ? target->rect().center() : at);
    }

    // A menu-bar menu opened and one of its entries clicked, as with the mouse.
    void chooseFromMenu(const QString& menuTitle, const QString& entry) {
        QMenuBar* bar = w->menuBar();
        QAction* title = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == menuTitle) title = a;
        // A failure here ends this helper alone. The caller goes on, and its own check fails next.
        QVERIFY(title && title->menu());
        // Action rectangles are in the coordinates of their bar or menu, so the clicks can go
        // straight to those widgets.
        click(bar, bar->actionGeometry(title).center());
        QMenu* menu = title->menu();
        QTRY_VERIFY(menu->isVisible());
        QAction* a = actionNamed(menu, entry);
        QVERIFY2(a, qPrintable(entry));
        click(menu, menu->actionGeometry(a).center());
    }

    // The full-size runs (of the photo's size) since `from`, by luma level.
    QVector<float> fullSizeLevels(size_t from, QSize size = kPhoto) const {
        // Runs are told apart by size: a preview covers part of the photo, a saved file all of it.
        // Comparing the result with a list of one level proves both the level and that there was
        // just one such run.
        QVector<float> levels;
        for (size_t i = from; i < engine->noiseCalls.size(); ++i)
            if (engine->noiseCalls[i].width == size.width() &&
                engine->noiseCalls[i].height == size.height())
                levels << engine->noiseCalls[i].levels.lumaLevel;
        return levels;
    }

    // Needs at least one recorded run. openWindow() leaves some behind, so a test that wants the
    // run of its own action has to be sure that the action caused one.
    float lastPreviewLevel() const { return engine->noiseCalls.back().levels.lumaLevel; }

    bool asked(const QString& text) const {
        for (const PromptRequest& r : Prompts::history())
            if (r.text == text) return true;
        return false;
    }

    // The share of the visible part of the view that shows the processed photo (the fake engine
    // adds 10 to every sample) at its own place.
    double processedShare() const {
        const QImage* view = w->imageDataObject()->viewImagePtr();
        const QImage* source = w->imageDataObject()->sourceViewImage();
        const QRect r = w->imageWidget()->visibleImageRect();
        int good = 0, all = 0;
        // Every seventh pixel in both directions is enough of a sample and keeps the double loop
        // short.
        for (int y = r.top(); y <= r.bottom(); y += 7)
            for (int x = r.left(); x <= r.right(); x += 7) {
                const QRgb s = source->pixel(x, y), v = view->pixel(x, y);
                if (qRed(s) > 240) continue; // clipped
                ++all;
                // With a red of 100 in the source, 108 to 112 in the view counts as processed. An
                // unprocessed pixel is off by 10, and one drawn at the wrong place usually differs
                // as well.
                good += std::abs(qRed(v) - qRed(s) - 10) <= 2 ? 1 : 0;
            }
        // With no usable pixel the share is 0, so an empty view fails the callers' check for more
        // than 0.95.
        return all ? double(good) / all : 0.0;
    }

private slots:
    void initTestCase() {
        binding = std::make_unique<zrqtest::ProcessBinding>();
        qputenv("ZRQ_PROMPTS", "");
        Prompts::setBackend([this](const PromptRequest& r) {
            // The save dialog is filled in and confirmed from here, as no user is present. Other
            // requests take the next scripted reply. When none is left, messages and dialogs get
            // their default and the remaining kinds are cancelled.
            if (r.kind == PromptKind::Dialog)
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<ZrSavePresetDialog*>(top)) {
                        d->findChild<QLineEdit*>("nameEdit")->setText("Typed");
                        d->findChild<QRadioButton*>("absoluteButton")->setChecked(true);
                        // The result is set to Rejected first, so that Accepted afterwards can
                        // only come from okClicked() having agreed to the name.
                        d->setResult(QDialog::Rejected);
                        d->okClicked();
                        return PromptAnswer{d->result() == QDialog::Accepted ? "Ok" : "Cancel"};
                    }
            if (replies.empty())
                return PromptAnswer{r.kind == PromptKind::Message || r.kind == PromptKind::Dialog
                                        ? r.defaultCode
                                        : QStringLiteral("Cancel")};
            const PromptAnswer a = replies.front();
            replies.pop_front();
            return a;
        });
    }
    void cleanupTestCase() {
        // The backend captures this test object, so it is taken out before the object goes.
        Prompts::setBackend({});
        binding.reset();
    }
    void init() {
        QSettings().clear();
        Prompts::clearHistory();
        replies.clear();
        // The engine attaches to gImProc, which is there because initTestCase() made the binding
        // before the first init().
        engine = std::make_unique<FakeEngine>(*gImProc);
        // processedShare() relies on this offset. If it changes, the 10 in that comparison has to
        // change too.
        engine->addToSamples = 1285; // +10 in 8 bits: a processed view or file shows it
    }
    // Runs after failed tests as well, and also after a test that has already destroyed its
    // window, hence the check. The filter is removed first, then the window goes, and the engine
    // it uses goes last.
    void cleanup() {
        if (w) qApp->removeEventFilter(w.get());
        w.reset();
        engine.reset();
    }

    // The row names select the branch in the test below, some by their first or last words, so
    // renaming a row means changing the branch with it.
    void actionsUseTheTypedValue_data() {
        QTest::addColumn<int>("mode");
        // The rows that expect a question start at 0.0. With nothing else changed, the typed value
        // alone can make the window ask.
        QTest::addColumn<double>("committed"); // before the value is typed
        QTest::newRow("OK writes the photo") << 2 << 0.5;
        QTest::newRow("Ctrl+Return writes the photo") << 2 << 0.5;
        QTest::newRow("plug-in OK") << 1 << 0.5;
        QTest::newRow("SAVE AS button") << 0 << 0.5;
        QTest::newRow("File > Save") << 0 << 0.5;
        QTest::newRow("File > Batch Process...") << 0 << 0.5;
        QTest::newRow("Ctrl+O opens a photo") << 0 << 0.5;
        QTest::newRow("File > Exit asks") << 0 << 0.0;
        QTest::newRow("EXIT asks") << 0 << 0.0;
        QTest::newRow("the window's close button asks") << 0 << 0.0;
        QTest::newRow("preset click") << 0 << 0.5;
        QTest::newRow("Save Preset") << 0 << 0.5;
        QTest::newRow("S captures") << 0 << 0.5;
        QTest::newRow("the capture button") << 0 << 0.5;
        QTest::newRow("Ctrl+Shift+P") << 0 << 0.5;
        QTest::newRow("Space compares") << 0 << 0.5;
        QTest::newRow("a click on the photo") << 0 << 0.5;
        QTest::newRow("a pan released while the value is processed") << 0 << 0.5;
        QTest::newRow("] steps from it") << 0 << 0.5;
        QTest::newRow("[ steps from it") << 0 << 0.5;
        QTest::newRow("Undo") << 0 << 0.5;
        QTest::newRow("RESET") << 0 << 0.5;
        QTest::newRow("Ctrl+Shift+R") << 0 << 0.5;
        QTest::newRow("L shows its luma") << 0 << 0.5;
        QTest::newRow("Z brightens it") << 0 << 0.5;
    }

    void actionsUseTheTypedValue() {
        QFETCH(int, mode);
        QFETCH(double, committed);
        const QString action = QTest::currentDataTag();
        openWindow(mode, committed);
        if (QTest::currentTestFailed()) return;
        // Calculated in float in the same way as the level expected from the window, 0.3 * 0.15 =
        // 0.045, because the lists of levels are compared exactly and without a tolerance.
        const float typedLevel = float(kTyped) * 0.15f;
        PresetItem* strong = nullptr;
        if (action == "preset click") {
            w->presetsWidget()->setupConnections();
            for (int row = 0; row < w->presetsWidget()->presetList()->count(); ++row) {
                // The cast gives null for a list entry that is not a preset, and such entries are
                // passed over.
                auto* p = dynamic_cast<PresetItem*>(w->presetsWidget()->presetList()->item(row));
                if (p && p->NAME == "Strong Noise") strong = p;
            }
            QVERIFY(strong);
        }
        if (action == "Ctrl+Shift+P") click(w->presetsWidget()->captureButton()); // at 0.5
        const QString batchSource = zrqtest::environment().root() + "/src";
        if (action.startsWith("File > Batch")) {
            QDir().mkpath(batchSource);
            QDir().mkpath(zrqtest::environment().root() + "/dst");
            // At 40 x 30 the batch photo cannot be mistaken for the open one when the runs are
            // picked by size.
            zrqtest::writeTestPhoto("src/b.png", 40, 30);
            QSettings s;
            s.setValue("Batch/SourceFolder", batchSource);
            s.setValue("Batch/DestinationFolder", zrqtest::environment().root() + "/dst");
        }
        // From 0.2 the steps end at 0.3 and 0.1. Starting from the committed 0.5 they would end at
        // 0.6 and 0.4, so the result shows where the step began.
        if (action.startsWith("[") || action.startsWith("]"))
            typeValue("0.2");
        else
            typeValue(QString::number(kTyped));
        // Counted after the typing, so that the runs of opening the photo do not mix with those of
        // the action. The prompts are cleared for the same reason.
        const size_t before = engine->noiseCalls.size();
        Prompts::clearHistory();

        if (action == "OK writes the photo" || action == "plug-in OK") {
            click(w->okButtonWidget());
            QCOMPARE(fullSizeLevels(before), QVector<float>{typedLevel});
            QCOMPARE(w->errorCode, 0);
            QCOMPARE(w->resultParameters().MST, kTyped); // the record the host is sent
            QTRY_VERIFY(!w->isVisible());
        } else if (action == "Ctrl+Return writes the photo") {
            key(Qt::Key_Return, Qt::ControlModifier); // the button's shortcut clicks it shortly
            QTRY_COMPARE_WITH_TIMEOUT(fullSizeLevels(before), QVector<float>{typedLevel},
                                      zrqtest::kStateWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        } else if (action == "SAVE AS button") {
            const QString target = zrqtest::environment().root() + "/saved.png";
            replies = {PromptAnswer{"Ok", target}};
            click(w->okButtonWidget());
            QCOMPARE(fullSizeLevels(before), QVector<float>{typedLevel});
            QVERIFY(QFile::exists(target));
        } else if (action == "File > Save") {
            chooseFromMenu("&File", "Save");
            QTRY_COMPARE(fullSizeLevels(before), QVector<float>{typedLevel});
        } else if (action == "File > Batch Process...") {
            replies = {PromptAnswer{"Ok"}};
            chooseFromMenu("&File", "Batch Process...");
            QTRY_COMPARE(fullSizeLevels(before, QSize(40, 30)), QVector<float>{typedLevel});
        } else if (action == "Ctrl+O opens a photo") {
            const QString second = zrqtest::writeTestPhoto("second.png", 300, 200);
            // The replies are used in this order: the question about unsaved changes comes first,
            // the choice of the file second.
            replies = {PromptAnswer{"No"}, PromptAnswer{"Ok", second}}; // no save first
            key(Qt::Key_O, Qt::ControlModifier);
            QCOMPARE(w->filePath, second);
            // The new photo is shown with the typed value, so it was neither lost nor left behind
            // with the first photo.
            QCOMPARE(lastPreviewLevel(), typedLevel);
        } else if (action.endsWith("asks")) {
            if (action.startsWith("File > Exit")) {
                chooseFromMenu("&File", "E&xit"); // (Quit has no keys on this platform)
            } else if (action.startsWith("EXIT")) {
                click(w->cancelButtonWidget());
            } else {
                QCloseEvent close; // as the window manager closes it
                QApplication::sendEvent(w->windowHandle(), &close);
            }
            QVERIFY(asked(kQuestion));
            QVERIFY(w->isVisible()); // the question's default, Cancel, keeps it
        } else if (action == "preset click") {
            QListWidget* list = w->presetsWidget()->presetList();
            const QPoint at = list->visualItemRect(strong).center();
            // The release arrives while the value the press commits is processed.
            engine->duringNoiseReduction = [&] {
                QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
            };
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
            QTRY_VERIFY(w->params == strong->parameters);
            // One step back from the preset leads to the typed value and not to 0.5, so it was
            // committed as a step of its own before the preset was applied.
            w->undoToolButtonClicked();
            QCOMPARE(w->params.MST, kTyped);
        } else if (action == "Save Preset") {
            QToolButton* options = nullptr;
            for (QToolButton* b : w->presetsWidget()->findChildren<QToolButton*>())
                if (b->toolTip() == "Preset options") options = b;
            QVERIFY(options && options->menu());
            // The menu pops up from the press and runs until an entry is chosen.
            int tries = 0;
            // The click on the button does not return while the menu is open, so the choice is
            // scheduled beforehand. It looks again every 10 ms until the menu is there and gives
            // up after about 1000 attempts, some ten seconds.
            const std::function<void()> choose = [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu) {
                    if (++tries < 1000) QTimer::singleShot(10, choose);
                    return;
                }
                click(menu, menu->actionGeometry(actionNamed(menu, "Save...")).center());
            };
            QTimer::singleShot(10, choose);
            click(options);
            const QString file =
                w->presetsWidget()->presetsRoot() + "/" + w->presetsWidget()->currentCategory();
            QTRY_VERIFY(QFile::exists(file + "/Typed.vmx"));
            // The new preset is expected as the last entry of the list. Its name, Typed, comes
            // from the prompt backend in initTestCase().
            const PresetItem* saved =
                dynamic_cast<PresetItem*>(w->presetsWidget()->presetList()->item(
                    w->presetsWidget()->presetList()->count() - 1));
            QVERIFY(saved);
            QCOMPARE(saved->parameters.MST, kTyped);
        } else if (action == "S captures" || action == "the capture button") {
            if (action.startsWith("S"))
                key(Qt::Key_S);
            else
                click(w->presetsWidget()->captureButton());
            // Exactly one snapshot shows that the action was carried out once, even though a
            // commit came before it.
            QCOMPARE(int(w->snapshots.size()), 1);
            QCOMPARE(w->snapshots.back().MST, kTyped);
        } else if (action == "Ctrl+Shift+P") {
            key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
            QTRY_COMPARE(w->params.MST, 0.5); // the snapshot
            w->undoToolButtonClicked();       // back to the value typed before it
            QCOMPARE(w->params.MST, kTyped);
        } else if (action == "Space compares") {
            // Press and release are sent separately because the comparison lasts as long as the
            // key is held: view mode 0 while it is down, 1 after it is let go.
            QTest::keyPress(w->windowHandle(), Qt::Key_Space);
            QCOMPARE(w->viewMode, 0);
            QTest::keyRelease(w->windowHandle(), Qt::Key_Space);
            QCOMPARE(w->viewMode, 1);
            QCOMPARE(lastPreviewLevel(), typedLevel);
        } else if (action == "a click on the photo") {
            click(w->imageWidget());
            QTRY_COMPARE(w->viewMode, 1);
            QCOMPARE(lastPreviewLevel(), typedLevel);
        } else if (action == "a pan released while the value is processed") {
            ZrImage* photo = w->imageWidget();
            const QPoint at = photo->rect().center();
            const QPoint origin = photo->origin();
            // The press commits the typed value, and the drag and release arrive while that run is
            // still going on. The view must still leave the comparison, move, and end up processed
            // at its new place.
            engine->duringNoiseReduction = [&] {
                QMouseEvent move(QEvent::MouseMove, at + QPoint(60, 40), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(photo, &move);
                QTest::mouseRelease(photo, Qt::LeftButton, {}, at + QPoint(60, 40));
            };
            QTest::mousePress(photo, Qt::LeftButton, {}, at);
            QTRY_COMPARE(w->viewMode, 1);
            QTRY_VERIFY(photo->origin() != origin);
            QCOMPARE(w->imageDataObject()->currentDisplayMode(), 1);
            QTRY_VERIFY(!w->imageDataObject()->refreshDue());
            // The level alone would not show a preview drawn at the old place, so the pixels in
            // view are compared with the source as well.
            QVERIFY2(processedShare() > 0.95, qPrintable(QString::number(processedShare())));
            QCOMPARE(lastPreviewLevel(), typedLevel);
        } else if (action.startsWith("]") || action.startsWith("[")) {
            key(action.startsWith("]") ? Qt::Key_BracketRight : Qt::Key_BracketLeft);
            QCOMPARE(w->params.MST, action.startsWith("]") ? 0.3 : 0.1);
            QCOMPARE(box()->text(), action.startsWith("]") ? QString("0.30") : QString("0.10"));
        } else if (action == "Undo") {
            // Undo goes back to the committed 0.5, and redo brings 0.3 again. Both work only if
            // the typed value entered the history before the undo was carried out.
            click(w->undoButtonWidget());
            QCOMPARE(w->params.MST, 0.5);
            click(w->redoButtonWidget());
            QCOMPARE(w->params.MST, kTyped);
        } else if (action == "RESET" || action == "Ctrl+Shift+R") {
            if (action == "RESET")
                click(w->resetButtonWidget());
            else
                key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
            // Reset replaces all parameters, and the single undo after it has to find the typed
            // value.
            QTRY_VERIFY(w->params == piParam::defaults());
            w->undoToolButtonClicked();
            QCOMPARE(w->params.MST, kTyped);
        } else if (action == "L shows its luma" || action == "Z brightens it") {
            const bool luma = action.startsWith("L");
            key(luma ? Qt::Key_L : Qt::Key_Z);
            QCOMPARE(luma ? w->previewChannelId() : w->brightnessId(), luma ? 1 : 2);
            QCOMPARE(lastPreviewLevel(), typedLevel);
            // The two decimals show that the value was committed, and that the letter acted as a
            // shortcut without getting into the text.
            QCOMPARE(box()->text(), QString("0.30"));
        } else {
            // Catches a row added to the table without a branch here, which would otherwise pass
            // with nothing checked.
            QFAIL(qPrintable("no such action: " + action));
        }
    }

    // The box reads a comma as the decimal point and drops the blanks around a pasted number.
    void numberAsWritten_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<double>("value");
        QTest::newRow("a decimal comma typed") << "0,5"
                                               << "" << 0.5;
        QTest::newRow("a decimal comma pasted") << ""
                                                << "0,45" << 0.45;
        QTest::newRow("blanks around a pasted number") << ""
                                                       << " 0.7 " << 0.7;
    }

    // Each row fills either the typed or the pasted column, and the empty one decides the way in.
    // Starting at 0.0, the parameter has to change for the row to pass.
    void numberAsWritten() {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(double, value);
        openWindow(0, 0.0);
        if (QTest::currentTestFailed()) return;
        if (!typed.isEmpty()) {
            // typeValue() expects the box to show "0,5" just as typed. The point appears after
            // Return, when the text becomes "0.50".
            typeValue(typed);
        } else {
            // A paste cannot go through typeValue(), which sends single characters, so the focus
            // and the selection are prepared here in the same way.
            QTest::mouseClick(box(), Qt::LeftButton);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box()));
            box()->selectAll();
            QApplication::clipboard()->setText(pasted);
            key(Qt::Key_V, Qt::ControlModifier);
        }
        key(Qt::Key_Return);
        QCOMPARE(w->params.MST, value);
        QCOMPARE(box()->text(), QString::number(value, 'f', 2));
        QCOMPARE(lastPreviewLevel(), float(value) * 0.15f);
    }

    // The navigator dragged as a user drags it.
    void panNavigator(const QPoint& by) {
        // This stands among the slots but takes a parameter, and Qt Test runs only those without
        // one, so it remains a helper.
        NavView* nav = w->navigator();
        const QPoint at = nav->rect().center();
        QTest::mousePress(nav, Qt::LeftButton, {}, at);
        // A move has no button of its own. The left button is given as held, which is what makes
        // it a drag.
        QMouseEvent move(QEvent::MouseMove, at + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(nav, &move);
        QTest::mouseRelease(nav, Qt::LeftButton, {}, at + by);
    }

    // The view moved again while the last move's preview runs: no preview passes for the view's
    // processed state before what is in view is processed, each at its own place.
    void viewMovedWhileItsPreviewRuns() {
        openWindow(0, 0.5);
        if (QTest::currentTestFailed()) return;
        // Work left over from opening the photo has to be finished first, or the callback below
        // could be used up by a run that belongs to no move.
        QTRY_VERIFY(!w->imageDataObject()->refreshDue());
        ZrImage* photo = w->imageWidget();
        QPoint before, after;
        // Called from inside the preview of the first pan, it moves the view a second time and
        // notes the origin on both sides of that move.
        engine->duringNoiseReduction = [&] {
            before = photo->origin();
            panNavigator(QPoint(14, 10));
            after = photo->origin();
        };
        QVector<double> shares; // at each preview done after the second move
        connect(w->imageDataObject(), &ZrImageData::procDone, this, [&] {
            // A null point means that the second move has not happened yet, so earlier previews
            // are not judged. This counts on the new origin not being (0, 0).
            if (!after.isNull()) shares << processedShare();
        });
        panNavigator(QPoint(-7, -5));
        QTRY_VERIFY(!after.isNull());
        QVERIFY(after != before);
        QTRY_VERIFY(!w->imageDataObject()->refreshDue());
        // Without this the loop below would pass on an empty list, with no preview having been
        // looked at.
        QVERIFY(!shares.isEmpty());
        for (double share : shares) QVERIFY2(share > 0.95, qPrintable(QString::number(share)));
    }

    // A window closed while a box holds typed text: nothing is committed into it as it goes.
    void windowClosedWhileAValueIsTyped() {
        openWindow(0, 0.5);
        if (QTest::currentTestFailed()) return;
        typeValue("0.8");
        const size_t before = engine->noiseCalls.size();
        // The same order as in cleanup(), which then finds no window and skips it. Destroying the
        // window takes the focus from the box, and the unchanged number of runs shows that the
        // pending 0.8 was not processed on the way out.
        qApp->removeEventFilter(w.get());
        w.reset();
        QCOMPARE(engine->noiseCalls.size(), before);
    }
};

ZRQ_TEST_MAIN(TypedValueTest)
#include "typedvalue_test.moc"
