// Editing in the window: sliders and debanding boxes drive one preview and one history entry
// per change; undo, redo and RESET; preview channels and brightening; zoom steps; the keyboard
// with the Space toggle; menus by editor mode.
#include "fakeengine.h"
#include "imageview.h"
#include "mymainwindow.h"
#include "presetitem.h"
#include "prompts.h"
#include "zrimage.h"
#include "zrqtest.h"
#include "zrslider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <limits>
#include <memory>

using zrqtest::FakeEngine;

namespace {

// A slider moved by the user to a value.
void moveSlider(ZrSlider* s, double value) {
    // Setting the value and emitting the signal are two steps: the emit stands for the user's hand
    // and lets the window react. The tests count on one engine call for one moveSlider, so a
    // second emit here would break their counts.
    s->setSliderValue(value);
    emit s->sliderChanged(s);
}

} // namespace

// Drives a real MyMainWindow against a fake engine that records its calls. A test acts through
// sliders, buttons, keys or slots, then compares three places that must agree: the window's
// parameters and modes, the widgets, and the last call in noiseCalls or levelCalls. The binding
// lasts for the whole run, while engine and window are replaced for each test row, so recorded
// calls and history do not leak from one row to the next. The members are declared in the order
// binding, engine, window, so that destruction runs the other way round.
class EditingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zrqtest::ProcessBinding> binding;
    // Built on *gImProc in init(), so the process binding has to be made first and dropped last.
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MyMainWindow> w;

    // The default 120 x 80 photo is smaller than the view: its fit is 100 % and it opens at 200 %,
    // which the keyboard tests rely on. Pass a larger size where the fit has to be below 100 %.
    void openWindow(int width = 120, int height = 80) {
        // The first-run guide would come up over the window a second after it was built and take
        // the focus and the keys from a test that runs slowly on a busy machine.
        QSettings().setValue("ZR_SHOW_FIRST_TIME_UI", true);
        w = std::make_unique<MyMainWindow>();
        w->resize(1100, 760);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->openImage(zrqtest::writeTestPhoto("photo.png", width, height)));
        // Delivers what showing and opening have queued, so that a test starts counting engine
        // calls from a settled window.
        QApplication::processEvents();
    }

private slots:
    void initTestCase() { binding = std::make_unique<zrqtest::ProcessBinding>(); }
    void cleanupTestCase() { binding.reset(); }
    // Qt Test runs this before each data row, not just once for a test function. Prompt answers
    // and history are shared by the whole process, so what one row leaves there would answer or be
    // counted in the next.
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
        engine = std::make_unique<FakeEngine>(*gImProc);
    }
    // The window goes first, while the engine it works with still exists.
    void cleanup() {
        w.reset();
        engine.reset();
    }

    // Two moves on different sliders have to give two engine calls and two history records. In the
    // status, 1 means that undo is possible and redo is not, which the two buttons checked at the
    // end confirm.
    void oneChangeOnePreviewOnePush() {
        openWindow();
        QSignalSpy status(w->imageDataObject(), &ZrImageData::historyStatusChange);
        // Opening the photo may already have called the engine, so the test counts from here and
        // not from zero.
        const size_t before = engine->noiseCalls.size();
        moveSlider(w->slider("MST"), 0.4);
        QCOMPARE(engine->noiseCalls.size(), before + 1);
        // The slider value is scaled by 0.15 on its way to the engine: 0.4 arrives as 0.06.
        // QCOMPARE compares floats with a small relative tolerance.
        QCOMPARE(engine->noiseCalls.back().levels.lumaLevel, 0.4f * 0.15f);
        QCOMPARE(w->params.MST, 0.4);
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.last().at(0).toInt(), 1); // back to the values the photo opened with
        moveSlider(w->slider("NCB"), 2.0);
        QCOMPARE(engine->noiseCalls.size(), before + 2);
        QCOMPARE(status.last().at(0).toInt(), 1);
        QVERIFY(w->undoButtonWidget()->isEnabled());
        QVERIFY(!w->redoButtonWidget()->isEnabled());
    }

    // Undo and redo restore the record, the map and the sliders, and push nothing; RESET
    // pushes the defaults.
    void undoRedoReset() {
        // The history becomes: defaults, MST 0.2, MST 0.5, MAG 0.7. Three undos walk back to the
        // defaults, two redos return to MST 0.5, and RESET there replaces the MAG record that
        // could still be redone. The last undo therefore leads from the defaults to MST 0.5.
        openWindow();
        moveSlider(w->slider("MST"), 0.2);
        moveSlider(w->slider("MST"), 0.5);
        moveSlider(w->slider("MAG"), 0.7);
        w->undoToolButtonClicked();
        QCOMPARE(w->params.MAG, 0.0);
        QCOMPARE(w->slider("MAG")->value(), 0.0);
        // 3 means that both directions are open: the MAG record can be redone and older records
        // can still be undone.
        QCOMPARE(w->historyStatus, 3);
        w->undoToolButtonClicked();
        QCOMPARE(w->params.MST, 0.2);
        QCOMPARE(w->slider("MST")->value(), 0.2);
        QCOMPARE(w->historyStatus, 3);
        w->undoToolButtonClicked();
        QVERIFY(w->params == piParam::defaults()); // as the photo opened
        QCOMPARE(w->slider("MST")->value(), 0.0);
        QCOMPARE(w->historyStatus, 2); // the opening record left: undo not possible
        // One undo more than there are records to go back to: the values have to stay at the
        // defaults.
        w->undoToolButtonClicked();
        QVERIFY(w->params == piParam::defaults());
        // Two redos go from the defaults to 0.2 and then to 0.5. The MAG record stays ahead, so
        // the status after RESET shows that pushing a record drops what could be redone.
        w->redoToolButtonClicked();
        w->redoToolButtonClicked();
        QCOMPARE(w->params.MST, 0.5);
        QCOMPARE(engine->noiseCalls.back().levels.lumaLevel, 0.5f * 0.15f);
        w->resetButtonWidget()->click();
        QVERIFY(w->params == piParam::defaults());
        QCOMPARE(w->slider("MST")->value(), 0.0);
        QCOMPARE(w->historyStatus, 1); // redo gone, the defaults pushed
        w->undoToolButtonClicked();
        QCOMPARE(w->params.MST, 0.5);
    }

    void resetSwitchesBrighteningOff() {
        openWindow();
        w->brightnessButton(2)->click();
        QCOMPARE(w->brightnessLevel, 2);
        QVERIFY(!engine->levelCalls.empty());
        // Drops the calls made for level 2, whose target is not what the check after RESET
        // expects.
        engine->levelCalls.clear();
        w->resetButtonWidget()->click();
        QCOMPARE(w->brightnessLevel, 0);
        QVERIFY(w->brightnessButton(0)->isChecked());
        // The preview is no longer brightened.
        for (const zrqtest::AutoLevelCall& c : engine->levelCalls) QCOMPARE(c.target, 0);
    }

    void debandingBoxes_data() {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        // The expected value is a pair of bits: 1 for horizontal and 2 for vertical, so both
        // together give 3. The engine checks at the end of the test take the same bits apart
        // again.
        QTest::addColumn<int>("dmd");
        QTest::newRow("none") << false << false << 0;
        QTest::newRow("horizontal") << true << false << 1;
        QTest::newRow("vertical alone") << false << true << 2;
        QTest::newRow("both") << true << true << 3;
    }

    void debandingBoxes() {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QFETCH(int, dmd);
        openWindow();
        w->groupHeader(2)->click();
        // The first box is switched on in every row and off again where the row does not want it.
        // So "none" reaches 0 through a real change, and "vertical alone" shows that switching
        // horizontal off leaves no bit behind: 1, then 0, then 2.
        w->debandingBox(0)->click(); // on
        if (!horizontal) w->debandingBox(0)->click();
        if (vertical) w->debandingBox(1)->click();
        QCOMPARE(w->params.DMD, dmd);
        // The DSS slider can be used as soon as one direction is on, and is disabled when neither
        // is.
        QCOMPARE(w->slider("DSS")->isEnabled(), dmd != 0);
        // Bit 1 has to reach the engine as row data and bit 2 as column data, so a mix-up of the
        // two directions fails here even if DMD itself is right.
        QCOMPARE(engine->noiseCalls.back().hasRows, bool(dmd & 1));
        QCOMPARE(engine->noiseCalls.back().hasColumns, bool(dmd & 2));
    }

    void previewChannelsReachTheEngine_data() {
        QTest::addColumn<char>("key");
        // The view number the engine gets, which for red and blue differs from the window's own
        // channel number.
        QTest::addColumn<int>("view");
        QTest::newRow("L luma") << 'L' << 1;
        QTest::newRow("C colour") << 'C' << 2;
        QTest::newRow("R red is view 4") << 'R' << 4;
        QTest::newRow("B blue is view 3") << 'B' << 3;
    }

    void previewChannelsReachTheEngine() {
        QFETCH(char, key);
        QFETCH(int, view);
        openWindow();
        // Leaves just the calls the key causes, so that back() cannot be a call from opening the
        // photo.
        engine->levelCalls.clear();
        // The Qt key codes of the letters A to Z equal their upper-case ASCII codes, so the char
        // converts directly; a lower-case letter in the table would not.
        QTest::keyClick(w.get(), Qt::Key(key));
        // Red and blue are swapped between window and engine: R is channel 3 but view 4, B is
        // channel 4 but view 3. The other channels have the same number on both sides.
        QCOMPARE(w->previewChannel, view == 4 ? 3 : view == 3 ? 4 : view);
        QVERIFY(!engine->levelCalls.empty());
        QCOMPARE(engine->levelCalls.back().view, view);
        QTest::keyClick(w.get(), Qt::Key_A);
        QCOMPARE(w->previewChannel, 0);
    }

    void keysClickTheirControls() {
        openWindow();
        QTest::keyClick(w.get(), Qt::Key_Y);
        QVERIFY(w->brightnessButton(1)->isChecked());
        QTest::keyClick(w.get(), Qt::Key_X);
        QVERIFY(w->brightnessButton(0)->isChecked());
        // Read before the key is sent, so the test checks that D flips the group without assuming
        // whether it starts open.
        const bool open = w->groupHeader(1)->isChecked();
        QTest::keyClick(w.get(), Qt::Key_D);
        QCOMPARE(w->groupHeader(1)->isChecked(), !open);
        QTest::keyClick(w.get(), Qt::Key_2);
        // View mode 0 is the original and 1 the processed image, so key 2 gives 0 and key 1 gives
        // 1.
        QCOMPARE(w->viewMode, 0);
        QTest::keyClick(w.get(), Qt::Key_1);
        QCOMPARE(w->viewMode, 1);
    }

    // Space shows the original while held, wherever the focus is in the window, a value box
    // included, but not in a text field; its auto-repeat changes nothing.
    void spaceToggle() {
        openWindow();
        // As a filter on the application, the window sees key events before the widget they are
        // sent to. This is how Space can work while a value box has the focus. The filter is taken
        // off again at the end of the test.
        qApp->installEventFilter(w.get());
        QWidget* target = w->imageWidget();
        QTest::keyPress(target, Qt::Key_Space);
        QCOMPARE(w->viewMode, 0);
        QVERIFY(w->spaceHeld);
        // A held key can arrive as pairs of release and press marked as auto-repeat. The events
        // are built by hand to set that mark, the last argument. The release comes first because
        // taking it for a real one would end the original view.
        QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(target, &repeatRelease);
        QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(target, &repeatPress);
        QCOMPARE(w->viewMode, 0); // still the original
        QTest::keyRelease(target, Qt::Key_Space);
        QCOMPARE(w->viewMode, 1);
        QVERIFY(!w->spaceHeld);

        QLineEdit* box = w->slider("MST")->edit();
        const QString value = box->text();
        QTest::keyPress(box, Qt::Key_Space);
        QCOMPARE(w->viewMode, 0);
        QTest::keyRelease(box, Qt::Key_Space);
        QCOMPARE(w->viewMode, 1);
        // Space pressed in the box was used for the comparison, so no blank may have reached its
        // text.
        QCOMPARE(box->text(), value);

        // An ordinary text field, unlike a slider's value box, keeps Space for typing. The window
        // is its parent and deletes it.
        auto* field = new QLineEdit(w.get());
        QTest::keyPress(field, Qt::Key_Space);
        QCOMPARE(w->viewMode, 1);
        QTest::keyRelease(field, Qt::Key_Space);
        QCOMPARE(field->text(), QString(" "));

        // With the toggle switched off, the same key press on the photo has to leave the processed
        // view in place.
        w->spaceToggleEnabled = false;
        QTest::keyPress(target, Qt::Key_Space);
        QCOMPARE(w->viewMode, 1);
        qApp->removeEventFilter(w.get());
    }

    void photoClickWhileAValueCommits_data() {
        QTest::addColumn<bool>("releasedDuring");
        QTest::newRow("released while the preview is processed") << true;
        QTest::newRow("held until after the processing") << false;
    }

    // A click on the photo while a value box holds what was typed: the press commits the value
    // and its preview is processed before the press reaches the photo. A quick release that
    // arrives meanwhile waits for the press, so the click still shows the original while held
    // and ends on the processed view, and Space compares afterwards.
    void photoClickWhileAValueCommits() {
        QFETCH(bool, releasedDuring);
        openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        qApp->installEventFilter(w.get());
        ZrImage* photo = w->imageWidget();
        const QPoint at = photo->rect().center();
        // The second turn shows that the first left no held button or waiting release behind. The
        // typed value changes from 0.1 to 0.2 so that the commit has something new to process; the
        // same number twice could leave the engine uncalled.
        for (int turn = 1; turn <= 2; ++turn) {
            const double typed = 0.1 * turn;
            QLineEdit* box = w->slider("MST")->edit();
            QTest::mouseClick(box, Qt::LeftButton);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box));
            box->selectAll();
            // Keys sent to the window handle take the normal route to whichever widget has the
            // focus, as real typing does. Sending them to the box directly would bypass that.
            for (QChar c : QString::number(typed)) QTest::keyClick(w->windowHandle(), c.toLatin1());
            QCOMPARE(box->text(), QString::number(typed));
            QStringList shown; // the views the click shows, in order
            // Ends the connection at the end of the turn. It is declared after the list the lambda
            // writes to, so it is destroyed before it.
            QObject guard;
            connect(w.get(), &MyMainWindow::modeChange, &guard,
                    [&](const QRect&, int mode) { shown << (mode ? "processed" : "original"); });
            bool processed = false;
            // Runs inside the engine call, which itself runs inside the mouse press below. A
            // release sent from here therefore arrives before the press has reached the photo.
            engine->duringNoiseReduction = [&] {
                processed = true;
                if (releasedDuring) QTest::mouseRelease(photo, Qt::LeftButton, {}, at);
            };
            QTest::mousePress(photo, Qt::LeftButton, {}, at);
            // The preview has to be finished by the time the press returns; the checks on the
            // value and the focus build on that.
            QVERIFY(processed);
            QCOMPARE(w->params.MST, typed);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(photo));
            if (!releasedDuring) {
                QCOMPARE(w->viewMode, 0); // the original while the button is held
                QTest::mouseRelease(photo, Qt::LeftButton, {}, at);
            }
            // A release that had to wait is handled later from the event loop, so the view may
            // need a moment to come back.
            QTRY_COMPARE(w->viewMode, 1);
            QVERIFY(!w->mouseHeld);
            // Looking at the first and last view catches a release that overtook its press: the
            // click would then end on the original.
            QCOMPARE(shown.first(), QString("original"));
            QCOMPARE(shown.last(), QString("processed"));
            QCOMPARE(w->imageDataObject()->currentDisplayMode(), 1);
            QTest::keyPress(w->windowHandle(), Qt::Key_Space);
            QCOMPARE(w->viewMode, 0);
            QTest::keyRelease(w->windowHandle(), Qt::Key_Space);
            QCOMPARE(w->viewMode, 1);
        }
        qApp->removeEventFilter(w.get());
    }

    void windowKeysAroundAValue_data() {
        QTest::addColumn<QString>("typed"); // into the Overall Strength box; \r is Return
        // From here on the columns give the state expected after the whole text was typed. Each
        // row has to end with 0.6 committed, wherever the window key stands in the text.
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("snapshots");
        QTest::addColumn<int>("viewMode");
        QTest::addColumn<QString>("zoom");
        QTest::newRow("L after Return shows luma") << "0.6\rl" << 1 << 0 << 1 << "200%";
        QTest::newRow("S after Return captures the value") << "0.6\rs" << 0 << 1 << 1 << "200%";
        QTest::newRow("2 after Return shows the original") << "0.6\r2" << 0 << 0 << 0 << "200%";
        QTest::newRow("L typed after the value") << "0.6l\r" << 1 << 0 << 1 << "200%";
        // The c goes to the window and selects channel 2 while the box still holds "0."; the 6
        // then completes 0.6.
        QTest::newRow("C typed inside the value") << "0.c6\r" << 2 << 0 << 1 << "200%";
        // The blank acts as the Space toggle. A key click is a press and a release, so the view is
        // back at 1 afterwards.
        QTest::newRow("a blank typed inside the value") << "0. 6\r" << 0 << 0 << 1 << "200%";
        QTest::newRow("a second point") << "0.6.\r" << 0 << 0 << 1 << "200%";
        // The small photo's fit is 100 %.
        QTest::newRow("a minus sign where the range has none zooms out")
            << "-0.6\r" << 0 << 0 << 1 << "Fit";
    }

    // A value box takes only what can make a number; any other key goes on to the window and
    // does what it does anywhere, and the value typed stays. Return commits the value and hands
    // the keyboard back to the photo, where the digits are the window's keys again.
    void windowKeysAroundAValue() {
        QFETCH(QString, typed);
        QFETCH(int, channel);
        QFETCH(int, snapshots);
        QFETCH(int, viewMode);
        QFETCH(QString, zoom);
        openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        qApp->installEventFilter(w.get());
        // The zoom has to start away from the fit, or the row with the minus sign would have no
        // step to show.
        QCOMPARE(w->zoomText, QString("200%"));
        QLineEdit* box = w->slider("MST")->edit();
        QTest::mouseClick(box, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box));
        box->selectAll();
        for (QChar c : typed) {
            if (c == '\r')
                QTest::keyClick(w->windowHandle(), Qt::Key_Return);
            else
                QTest::keyClick(w->windowHandle(), c.toLatin1());
        }
        QCOMPARE(w->params.MST, 0.6);
        // A committed value is written back with two decimals, so "0.6" becomes "0.60".
        QCOMPARE(box->text(), QString("0.60"));
        QCOMPARE(w->previewChannelId(), channel);
        QCOMPARE(int(w->snapshots.size()), snapshots);
        // The captured record must hold the committed value and not the one from before the
        // typing.
        for (const piParam& p : w->snapshots) QCOMPARE(p.MST, 0.6);
        QCOMPARE(w->viewMode, viewMode);
        QCOMPARE(w->zoomText, zoom);
        // Return gives the focus to the photo, and the keys typed after it must not take it away.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->imageWidget()));
        qApp->removeEventFilter(w.get());
    }

    void zoomSteps_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QString>("start"); // the step slot called first
        QTest::addColumn<QString>("keys");  // + and -, or t for the toggle
        QTest::addColumn<QString>("end");   // zoomText
        // 0 asks the test to compare with the view's own fit factor, which depends on the window's
        // layout. A plain number is compared as it stands.
        QTest::addColumn<double>("factor"); // 0: the fit factor
        QTest::addColumn<bool>("note");
        // A 3000 x 2000 photo fits at about 0.3, a 1000 x 700 one at about 0.9.
        QTest::newRow("100% +") << QSize(3000, 2000) << "100%"
                                << "+"
                                << "200%" << 2.0 << false;
        QTest::newRow("100% -") << QSize(3000, 2000) << "100%"
                                << "-"
                                << "50%" << 0.5 << true;
        QTest::newRow("400% + does nothing") << QSize(3000, 2000) << "400%"
                                             << "+"
                                             << "400%" << 4.0 << false;
        // 50 % is the smallest fixed step, so from a fit of 0.3 both minus and plus lead there,
        // and minus makes the photo larger.
        QTest::newRow("fit 0.3, - goes to 50%") << QSize(3000, 2000) << "Fit"
                                                << "-"
                                                << "50%" << 0.5 << true;
        QTest::newRow("fit 0.3, + goes to 50%") << QSize(3000, 2000) << "Fit"
                                                << "+"
                                                << "50%" << 0.5 << true;
        // The next step down would be 50 %, which is smaller than the fit of 0.9, so the zoom
        // stays at the fit.
        QTest::newRow("fit 0.9, - does nothing") << QSize(1000, 700) << "Fit"
                                                 << "-"
                                                 << "Fit" << 0.0 << true;
        QTest::newRow("fit 0.9, + goes to 100%") << QSize(1000, 700) << "Fit"
                                                 << "+"
                                                 << "100%" << 1.0 << false;
        // Choosing 50 % directly follows the same lower limit: 0.5 is below 0.9, so the fit takes
        // effect and the text says so.
        QTest::newRow("50% under the fit factor is the fit") << QSize(1000, 700) << "50%"
                                                             << ""
                                                             << "Fit" << 0.0 << true;
        QTest::newRow("50% under the fit, + goes to 100%") << QSize(1000, 700) << "50%"
                                                           << "+"
                                                           << "100%" << 1.0 << false;
        QTest::newRow("200% - - ends at 50%") << QSize(3000, 2000) << "200%"
                                              << "--"
                                              << "50%" << 0.5 << true;
        QTest::newRow("toggle at 300% fits") << QSize(3000, 2000) << "300%"
                                             << "t"
                                             << "Fit" << 0.0 << true;
        // The first toggle goes from 300 % to the fit. The second goes to 100 %, not back to the
        // 300 % it started from.
        QTest::newRow("toggle twice from 300% ends at 100%") << QSize(3000, 2000) << "300%"
                                                             << "tt"
                                                             << "100%" << 1.0 << false;
        // The factor is written as 1.0 and not 0, so the row also checks that fitting does not
        // enlarge a small photo. At exactly 100 % the note stays hidden.
        QTest::newRow("small photo: fit is 100%") << QSize(120, 80) << "Fit"
                                                  << ""
                                                  << "Fit" << 1.0 << false;
    }

    // The zoom text, the zoom-options button and the note follow the zoom in effect: the
    // button names its percentage (at fit the fit's), the note shows below 100 %.
    void zoomSteps() {
        QFETCH(QSize, image);
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, end);
        QFETCH(double, factor);
        QFETCH(bool, note);
        openWindow(image.width(), image.height());
        // A start name missing from this map would give a null member pointer, and the call below
        // would be undefined. Each start value in the table has to be spelled exactly like a key
        // here.
        const QMap<QString, void (MyMainWindow::*)()> steps{
            {"Fit", &MyMainWindow::zoomFit},  {"50%", &MyMainWindow::zoom50},
            {"100%", &MyMainWindow::zoom100}, {"200%", &MyMainWindow::zoom200},
            {"300%", &MyMainWindow::zoom300}, {"400%", &MyMainWindow::zoom400}};
        (w.get()->*steps[start])();
        for (QChar k : keys) {
            if (k == '+') QTest::keyClick(w.get(), Qt::Key_Plus);
            if (k == '-') QTest::keyClick(w.get(), Qt::Key_Minus);
            if (k == 't') w->toggleZoom();
        }
        const double shown = w->imageWidget()->zoomFactor();
        const double expected = factor == 0.0 ? w->imageWidget()->fitZoom() : factor;
        QVERIFY(std::abs(shown - expected) < 1e-9);
        QCOMPARE(w->zoomText, end);
        // The button shows the zoom in effect, rounded to a whole percentage, while zoomText may
        // say "Fit": a factor of 0.5 reads "50%".
        QCOMPARE(w->zoomOptionsButton()->text(), QStringLiteral("%1%").arg(qRound(shown * 100)));
        QCOMPARE(w->findChild<QLabel*>("noteLabel")->isVisible(), note);
    }

    // A change the view makes itself (a larger window raises the zoom to the new fit factor)
    // reaches the zoom text and the note too.
    void zoomDisplayFollowsTheView() {
        // The photo has to be larger than the view in the 1100 x 760 window, so that its fit is
        // below 100 % and can grow with the window.
        openWindow(1600, 1200);
        QCOMPARE(w->zoomOptionsButton()->text(), QStringLiteral("200%"));
        QVERIFY(!w->findChild<QLabel*>("noteLabel")->isVisible());
        w->zoomFit();
        const double small = w->imageWidget()->fitZoom();
        QCOMPARE(w->zoomOptionsButton()->text(), QStringLiteral("%1%").arg(qRound(small * 100)));
        QVERIFY(w->findChild<QLabel*>("noteLabel")->isVisible());
        w->resize(1900, 1300);
        // The new size reaches the view through the event loop. The margin of 0.01 makes sure that
        // the fit really grew and was not just rounded differently.
        QTRY_VERIFY(w->imageWidget()->fitZoom() > small + 0.01);
        const double larger = w->imageWidget()->zoomFactor();
        QCOMPARE(larger, w->imageWidget()->fitZoom());
        QCOMPARE(w->zoomOptionsButton()->text(), QStringLiteral("%1%").arg(qRound(larger * 100)));
        // The mode is still the fit; what changed is the factor behind it, so the button's
        // percentage moves while this text stays.
        QCOMPARE(w->zoomText, QStringLiteral("Fit"));
    }

    void keysNeedAPhotoAndPlainKeys_data() {
        QTest::addColumn<bool>("photo");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("channel"); // checked preview channel afterwards
        QTest::addColumn<int>("level");   // checked brightening level afterwards
        QTest::newRow("z is Strong") << true << int(Qt::Key_Z) << 0 << 0 << 2;
        QTest::newRow("Shift+Z is Strong too")
            << true << int(Qt::Key_Z) << int(Qt::ShiftModifier) << 0 << 2;
        QTest::newRow("Ctrl+Z on an empty history")
            << true << int(Qt::Key_Z) << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("Ctrl+C") << true << int(Qt::Key_C) << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("Alt+R") << true << int(Qt::Key_R) << int(Qt::AltModifier) << 0 << 0;
        QTest::newRow("Meta+L") << true << int(Qt::Key_L) << int(Qt::MetaModifier) << 0 << 0;
        // In the rows without a photo the key is sent first and the photo opened afterwards, so a
        // key that was wrongly remembered would show in the new photo's view.
        QTest::newRow("c before a photo") << false << int(Qt::Key_C) << 0 << 0 << 0;
        QTest::newRow("y before a photo") << false << int(Qt::Key_Y) << 0 << 0 << 0;
    }

    // The window's letter keys act only as plain keys and only on a photo: Ctrl shortcuts and
    // a stray key before the first photo leave the view as it was.
    void keysNeedAPhotoAndPlainKeys() {
        QFETCH(bool, photo);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, channel);
        QFETCH(int, level);
        // Built here without openWindow(), which would open a photo before the key could be sent.
        w = std::make_unique<MyMainWindow>();
        w->resize(1100, 760);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        if (photo) QVERIFY(w->openImage(zrqtest::writeTestPhoto("photo.png", 120, 80)));
        const piParam before = w->params;
        QTest::keyClick(w.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (!photo) QVERIFY(w->openImage(zrqtest::writeTestPhoto("photo.png", 120, 80)));
        QCOMPARE(w->previewChannelId(), channel);
        QCOMPARE(w->brightnessId(), level);
        // For Ctrl+Z this also shows that an undo with nothing to go back to leaves the values
        // alone.
        QVERIFY(w->params == before);
    }

    // A preset's values outside the sliders' ranges reach the preview as they are; only what
    // is not a number takes the default.
    void presetValuesOutsideTheRangesAreKept() {
        openWindow();
        PresetItem preset;
        preset.versionMajor = 6;
        piParam p = piParam::defaults();
        p.MST = 1.234;
        p.ASN = -2.5;
        // The one value here that is not a number, so it has to come out as the default 0.0, while
        // 1.234 and -2.5 pass unchanged.
        p.MAG = std::numeric_limits<double>::quiet_NaN();
        preset.setParameters(p);
        w->applyPreset(&preset);
        QCOMPARE(w->params.MST, 1.234);
        QCOMPARE(w->params.ASN, -2.5);
        QCOMPARE(w->params.MAG, 0.0);
        QCOMPARE(w->paramMap.value("MST"), 1.234);
        // The value is not clamped on the way to the engine either: 1.234 * 0.15 is about 0.185.
        QCOMPARE(engine->noiseCalls.back().levels.lumaLevel, float(1.234 * 0.15));
    }

    void modifiedParameters_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("modified");
        // The debanding directions alone do not count as a modification, although DMD is 3 here;
        // nor does the RMD flag in the last row.
        QTest::newRow("defaults with both debanding directions") << "DMD" << 3.0 << false;
        QTest::newRow("black level 2") << "NCB" << 2.0 << true;
        // NaN compares unequal to every number, itself included, yet it has to count as modified
        // and not slip through as a default.
        QTest::newRow("strength not a number") << "MST" << double(NAN) << true;
        QTest::newRow("relative flag only") << "RMD" << 1.0 << false;
    }

    void modifiedParameters() {
        QFETCH(QString, key);
        QFETCH(double, value);
        QFETCH(bool, modified);
        MyMainWindow win;
        // Puts the value straight into the map, past the sliders, and then has the record rebuilt
        // from it. No photo is needed, because paramsModified() is asked directly.
        win.paramMap.insert(key, value);
        win.updateParamRecord();
        QCOMPARE(win.paramsModified(), modified);
    }

    void browseAsksForAFile() {
        MyMainWindow win;
        // Emits the signal the image area would send, so the test needs no click at a certain
        // place. init() emptied the history, so the one entry must come from here.
        emit win.imageArea()->openFileClicked();
        QCOMPARE(Prompts::history().size(), 1);
        QCOMPARE(Prompts::history()[0].kind, PromptKind::OpenFile);
        QCOMPARE(Prompts::history()[0].title, QStringLiteral("Open File"));
        QCOMPARE(Prompts::history()[0].filter,
                 QStringLiteral("Images (*.png *.tif *.tiff *.jpg *.jpeg *.jp2)"));
    }

    void menusByEditorMode() {
        MyMainWindow standalone;
        QStringList menus;
        for (QAction* a : standalone.menuBar()->actions())
            if (!a->isSeparator()) menus << a->text();
        QCOMPARE(menus, QStringList({"&File", "&Edit", "&View", "&Help"}));
        // Index 2 is the View menu behind File and Edit. Without a File menu, as in the window
        // built from pixels below, View moves to index 1.
        const QList<QAction*> view = standalone.menuBar()->actions()[2]->menu()->actions();
        for (QAction* a : view) QVERIFY(!a->isEnabled());
        QVERIFY(standalone.openImage(zrqtest::writeTestPhoto("photo.png", 40, 30)));
        for (QAction* a : view) QVERIFY(a->isEnabled());

        // 64 x 48 pixels of three bytes, with 64 * 3 = 192 bytes to a row as passed below. The
        // buffer is declared before the window that gets its pointer, so it outlives it.
        std::vector<uint8_t> pixels(size_t(64) * 48 * 3, 50);
        MyMainWindow plugin(64, 48, pixels.data(), 64 * 3, 1, nullptr, true);
        QStringList pluginMenus;
        for (QAction* a : plugin.menuBar()->actions())
            if (!a->isSeparator()) pluginMenus << a->text();
        QCOMPARE(pluginMenus, QStringList({"&Edit", "&View", "&Help"}));
        // This window got its image in the constructor, so its View commands have to be enabled
        // without an openImage() call.
        for (QAction* a : plugin.menuBar()->actions()[1]->menu()->actions())
            QVERIFY(a->isEnabled());
    }
};

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included here, after the class.
ZRQ_TEST_MAIN(EditingTest)
#include "editing_test.moc"
