// The first-run guide (pages, check boxes seen and written, consent, links), the preferences
// dialog and the update command; when the window shows the guide and what its closing gives
// back.
#include "fakeengine.h"
#include "firsttimeui.h"
#include "appidentity.h"
#include "buildstamp.h"
#include "imageview.h"
#include "localhttpserver.h"
#include "mixpanel.h"
#include "mymainwindow.h"
#include "preferencesdialog.h"
#include "prompts.h"
#include "webservice.h"
#include "zrqtest.h"
#include "zrstyle.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QRadioButton>
#include <QSettings>
#include <QStyleOptionButton>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

using namespace zrqtest;

// QTest carries column values in QVariants, so the enum has to be a known metatype before
// links_data can declare a column of it and links can fetch it.
Q_DECLARE_METATYPE(Qt::MouseButton)

class GuideTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProcessBinding> binding;

private slots:
    // Held from before the first test until after the last, so every guide, dialog and window
    // below is built and destroyed while the binding exists.
    void initTestCase() { binding = std::make_unique<ProcessBinding>(); }
    void cleanupTestCase() { binding.reset(); }
    // Runs before each test and again before each data row, so no row sees settings, prepared
    // answers or recorded prompts left by the one before.
    void init() {
        QSettings().clear();
        Prompts::clearAnswers();
        Prompts::clearHistory();
    }

    // The guide is never shown here, so the checks use isHidden(), which reports a button's own
    // hiding. isVisible() would be false for every button of an unshown guide. Six clicks lead
    // from page 1 to page 7, where Close takes the place of Next; one step back must swap them
    // again.
    void pages() {
        ZRFirstTimeUI g;
        QVERIFY(!g.previousButton()->isEnabled());
        QVERIFY(g.closeButton()->isHidden());
        QCOMPARE(g.pageText(), QStringLiteral("1 of 7"));
        for (int i = 0; i < 6; ++i) g.nextButton()->click();
        QCOMPARE(g.currentPage(), 7);
        QVERIFY(g.nextButton()->isHidden());
        QVERIFY(!g.closeButton()->isHidden());
        g.previousButton()->click();
        QCOMPARE(g.currentPage(), 6);
        QVERIFY(g.closeButton()->isHidden());
        QVERIFY(!g.nextButton()->isHidden());
        for (int i = 0; i < 5; ++i) g.previousButton()->click();
        QCOMPARE(g.currentPage(), 1);
        QVERIFY(!g.previousButton()->isEnabled());
    }

    void checkBoxesSeen_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("don't show again") << "dontShow";
        QTest::newRow("usage data") << "usageData";
    }

    // On the dark bottom bar, with the program's look, a box is seen unticked and ticked, and
    // ticking it changes what is seen.
    void checkBoxesSeen() {
        QFETCH(QString, box);
        // Put in place before the guide is built, so the boxes are measured and drawn with this
        // look and not the platform's.
        installProgramLook(8);
        ZRFirstTimeUI g;
        QCheckBox* b = box == "dontShow" ? g.dontShowBox() : g.usageDataBox();
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QStyleOptionButton option;
        // Taken after the guide is exposed, when the layout has given the box its real size; the
        // indicator's rectangle is worked out from that.
        option.initFrom(b);
        const QRect indicator =
            b->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, b);
        // Guards the pixel count below: with an empty rectangle nothing would be counted, and 0 >=
        // 0 would pass.
        QVERIFY(indicator.width() >= 8 && indicator.height() >= 8);
        // The style gives the indicator in the box's coordinates, but the picture is of the whole
        // guide, so positions are shifted by the box's corner in the guide. They are then used
        // directly as pixel positions, which relies on one picture pixel per widget unit.
        const QPoint origin = b->mapTo(&g, QPoint());
        QVector<QImage> shown;
        // Setting both states explicitly gives the two boxes the same sequence, though the usage
        // box starts ticked and the other does not.
        for (bool ticked : {false, true}) {
            b->setChecked(ticked);
            const QImage shot = g.grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The bar just above the box.
            const QColor bar = shot.pixelColor(origin + QPoint(indicator.center().x(), -2));
            const QImage mark = shot.copy(indicator.translated(origin));
            int seen = 0;
            for (int y = 0; y < mark.height(); ++y)
                for (int x = 0; x < mark.width(); ++x) {
                    const QColor c = mark.pixelColor(x, y);
                    // A pixel counts when its most different colour channel is more than 48 away
                    // from the bar. Against a bar of (40, 40, 40), (90, 40, 40) differs by 50 and
                    // counts, while (88, 88, 88) differs by 48 and does not.
                    if (std::max({std::abs(c.red() - bar.red()), std::abs(c.green() - bar.green()),
                                  std::abs(c.blue() - bar.blue())}) > 48)
                        ++seen;
                }
            // At least a side's length of clearly different pixels.
            QVERIFY2(seen >= indicator.width(),
                     qPrintable(QStringLiteral("ticked %1: %2 pixels seen").arg(ticked).arg(seen)));
            shown << mark;
        }
        // Both marks could stand out from the bar and still look alike, so the two pictures are
        // also compared with each other.
        QVERIFY(shown[0] != shown[1]);
        b->setChecked(false);
    }

    // Every value is read back while the guide is still open, so the click itself has to store it;
    // saving on close would be too late.
    void settingsWrittenAtOnce() {
        ZRFirstTimeUI g;
        QVERIFY(g.usageDataBox()->isChecked()); // never written: allowed
        QVERIFY(!g.dontShowBox()->isChecked());
        g.dontShowBox()->click();
        // The stored sense is the reverse of what the key suggests: true means the box is ticked
        // and the guide stays away, as guideSwitchedOff relies on.
        QCOMPARE(QSettings().value("ZR_SHOW_FIRST_TIME_UI").toBool(), true);
        g.dontShowBox()->click();
        QCOMPARE(QSettings().value("ZR_SHOW_FIRST_TIME_UI").toBool(), false);
        g.usageDataBox()->click();
        QCOMPARE(QSettings().value("ALLOW_COLLECT_USAGE_DATA").toBool(), false);
    }

    // Positions are in the guide's own coordinates. The first three rows hit one link each; each
    // of the other four changes a single thing from the first row (x, button, page or y), so a
    // failure points at the condition that broke.
    void links_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QString>("path"); // "" = nothing opened
        QTest::newRow("user guide")
            << 7 << QPoint(200, 150) << Qt::LeftButton << "/quenvar/usersguide";
        QTest::newRow("tutorials")
            << 7 << QPoint(200, 280) << Qt::LeftButton << "/tutorials/quenvar.html";
        QTest::newRow("videos") << 7 << QPoint(200, 400) << Qt::LeftButton << "/videos";
        QTest::newRow("left margin") << 7 << QPoint(50, 150) << Qt::LeftButton << "";
        QTest::newRow("right button") << 7 << QPoint(200, 150) << Qt::RightButton << "";
        QTest::newRow("not the last page") << 6 << QPoint(200, 150) << Qt::LeftButton << "";
        QTest::newRow("above the bands") << 7 << QPoint(200, 90) << Qt::LeftButton << "";
    }

    void links() {
        QFETCH(int, page);
        QFETCH(QPoint, at);
        QFETCH(Qt::MouseButton, button);
        QFETCH(QString, path);
        UrlCatcher catcher;
        // Sends https addresses to the catcher's open slot instead of a browser. The catcher is
        // local, so the handler is removed before the checks, which may return early.
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        ZRFirstTimeUI g;
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        // The guide starts on page 1, so page 7 takes six clicks and page 6 takes five.
        for (int i = 1; i < page; ++i) g.nextButton()->click();
        QTest::mouseClick(&g, button, {}, at);
        QDesktopServices::unsetUrlHandler("https");
        if (path.isEmpty()) {
            QVERIFY(catcher.urls.isEmpty());
        } else {
            QCOMPARE(catcher.urls.size(), 1);
            // Path and scheme are compared but not the host, so a change of host alone does not
            // fail this test.
            QCOMPARE(catcher.urls[0].path(), path);
            QCOMPARE(catcher.urls[0].scheme(), QStringLiteral("https"));
        }
    }

    // The window shows the guide one second after it is built, turns drops off meanwhile, and
    // however the guide ends gives them back and frees it; the usage choice has then been seen.
    void windowShowsTheGuide_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("Skip") << "skip";
        QTest::newRow("Close on the last page") << "close";
        QTest::newRow("Escape") << "escape";
    }

    void windowShowsTheGuide() {
        QFETCH(QString, ending);
        MyMainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(w.firstTimeGuide() != nullptr, zrqtest::kStateWaitMs);
        QVERIFY(!w.imageArea()->acceptDrops());
        // A QPointer becomes null when its object is destroyed, which is how the test sees that
        // the guide was freed and not merely hidden.
        QPointer<ZRFirstTimeUI> g = w.firstTimeGuide();
        QCOMPARE(w.analytics->heldEventCount(), 0); // nothing to hold: no token in tests
        if (ending == "skip") g->skipButton()->click();
        if (ending == "close") {
            // Close is hidden until the last page, so the guide is paged from 1 to 7 first.
            for (int i = 0; i < 6; ++i) g->nextButton()->click();
            g->closeButton()->click();
        }
        if (ending == "escape") QTest::keyClick(g.data(), Qt::Key_Escape);
        // Waits with events running, since the guide may be deleted only after the click or key
        // has been handled. The drop and gate checks come after it, once the ending is complete.
        QTRY_VERIFY(g.isNull());
        QVERIFY(w.imageArea()->acceptDrops());
        QVERIFY(w.analytics->isGateOpen());
    }

    void guideSwitchedOff() {
        QSettings().setValue("ZR_SHOW_FIRST_TIME_UI", true);
        MyMainWindow w;
        w.show();
        // Longer than the one second after which the guide would come, so finding none means it
        // was held back and not just late.
        QTest::qWait(1500);
        QVERIFY(!w.firstTimeGuide());
        // The gate must open here as well, although no guide was there to ask about usage data.
        QVERIFY(w.analytics->isGateOpen());
    }

    void noGuideWithoutAWindow() {
        // Three bytes a pixel, 64 * 48 * 3 = 9216 in all and 192 a row. Declared before the
        // window, so the buffer outlives it.
        std::vector<uint8_t> pixels(size_t(64) * 48 * 3, 60);
        MyMainWindow plugin(64, 48, pixels.data(), 64 * 3, 1, nullptr, true);
        QTest::qWait(1500);
        QVERIFY(!plugin.firstTimeGuide());
        // Even a direct request must bring no guide for a window built this way.
        plugin.forcedShowFirstTimeUI();
        QVERIFY(!plugin.firstTimeGuide());
    }

    void noGuideDuringAnEngineCall() {
        FakeEngine engine(*gImProc);
        MyMainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.openImage(writeTestPhoto("photo.png", 40, 30)));
        // Starts as true, so the test also fails if the hook below never runs.
        bool shownDuring = true;
        // Runs in the middle of processFullImage(), asks for the guide there and notes at once
        // whether it appeared.
        engine.duringNoiseReduction = [&] {
            w.forcedShowFirstTimeUI();
            shownDuring = w.firstTimeGuide() != nullptr;
        };
        QCOMPARE(w.processFullImage(), 1);
        QVERIFY(!shownDuring);
        QTRY_VERIFY_WITH_TIMEOUT(w.firstTimeGuide() != nullptr,
                                 zrqtest::kStateWaitMs); // once the call is over
    }

    // An invalid QVariant stands for a key that was never written. Startup counts as relative only
    // for 1, so a stored 2 shows absolute. The other two boxes are ticked when nothing is stored,
    // but not for 0 or for unknown values such as 5 and 7.
    void preferences_data() {
        QTest::addColumn<QVariant>("startup");
        QTest::addColumn<QVariant>("tooltip");
        QTest::addColumn<QVariant>("autoupd");
        QTest::addColumn<bool>("relativeShown");
        QTest::addColumn<bool>("tooltipShown");
        QTest::addColumn<bool>("autoupdShown");
        QTest::newRow("nothing stored")
            << QVariant() << QVariant() << QVariant() << false << true << true;
        QTest::newRow("relative, both off")
            << QVariant(1) << QVariant(0) << QVariant(0) << true << false << false;
        QTest::newRow("unknown values")
            << QVariant(2) << QVariant(5) << QVariant(7) << false << false << false;
    }

    // Shown as stored; OK stores what is shown, as 0 or 1; Cancel stores nothing.
    void preferences() {
        QFETCH(QVariant, startup);
        QFETCH(QVariant, tooltip);
        QFETCH(QVariant, autoupd);
        QFETCH(bool, relativeShown);
        QFETCH(bool, tooltipShown);
        QFETCH(bool, autoupdShown);
        QSettings s;
        // Skips invalid values, so their keys stay absent and the dialog has to fall back on its
        // defaults.
        const auto store = [&s](const char* key, const QVariant& v) {
            if (v.isValid()) s.setValue(key, v);
        };
        store("STARTUP_MODE", startup);
        store("ENABLE_TOOLTIP", tooltip);
        store("ENABLE_AUTOUPD", autoupd);
        {
            // The first dialog is cancelled and destroyed in its own scope, so the second one
            // reads the settings afresh.
            ZrPreferencesDialog d;
            QCOMPARE(d.relativeButton()->isChecked(), relativeShown);
            QCOMPARE(d.absoluteButton()->isChecked(), !relativeShown);
            QCOMPARE(d.toolTipsBox()->isChecked(), tooltipShown);
            QCOMPARE(d.autoUpdateBox()->isChecked(), autoupdShown);
            d.reject();
            QCOMPARE(s.value("STARTUP_MODE"), startup);
            QCOMPARE(s.value("ENABLE_TOOLTIP"), tooltip);
        }
        ZrPreferencesDialog d;
        d.okClicked();
        // Unknown values are normalised on OK: a stored 2, 5, 7 becomes 0, 0, 0. With nothing
        // stored, the defaults are written out as 0, 1, 1.
        QCOMPARE(s.value("STARTUP_MODE").toInt(), relativeShown ? 1 : 0);
        QCOMPARE(s.value("ENABLE_TOOLTIP").toInt(), tooltipShown ? 1 : 0);
        QCOMPARE(s.value("ENABLE_AUTOUPD").toInt(), autoupdShown ? 1 : 0);
    }

    void updateCommand_data() {
        QTest::addColumn<bool>("addressed");
        QTest::addColumn<QString>("said");
        QTest::newRow("build without an update address")
            << false << "This build has no update check.";
        QTest::newRow("update service answering") << true << "Updates Not Available";
    }

    // "Check for Update..." always answers the user, with one box.
    void updateCommand() {
        QFETCH(bool, addressed);
        QFETCH(QString, said);
        const QByteArray address = qgetenv(WebService::kUpdateUrlVariable);
        LocalHttpServer server;
        // The reply names the running version itself, so the service answers but has nothing newer
        // to offer.
        server.setReply({200,
                         "<BrisoltQuenvar6><version>" ZRQ_VERSION "</version></BrisoltQuenvar6>",
                         LocalHttpServer::Mode::WithLength,
                         {}});
        if (addressed) {
            qputenv(WebService::kUpdateUrlVariable, server.url().toEncoded());
        } else {
            qunsetenv(WebService::kUpdateUrlVariable);
            if (!WebService::updateBaseUrl().isEmpty()) QSKIP("this build names an update service");
        }
        MyMainWindow w;
        // Put back as soon as the window is built and before the command runs, so the request
        // counted at the end depends on the address the window took while being built.
        qputenv(WebService::kUpdateUrlVariable, address);
        QAction* check = nullptr;
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == QLatin1String("Check for Update...")) check = a;
        QVERIFY(check);
        Prompts::clearHistory();
        check->trigger();
        // The answer may have to wait for the server's reply, so the first box is awaited and not
        // expected at once.
        QTRY_COMPARE(Prompts::history().size(), 1);
        QTest::qWait(300); // and no second one
        QCOMPARE(Prompts::history().size(), 1);
        QCOMPARE(Prompts::history()[0].text, said);
        // Without an address the user is answered with no request made; with one, exactly one
        // request goes out.
        QCOMPARE(server.requestLines().size(), addressed ? 1 : 0);
    }

    // About names this build by its own stamp.
    void aboutShowsThisBuild() {
        MyMainWindow w;
        Prompts::clearHistory();
        w.doAbout();
        QCOMPARE(Prompts::history().size(), 1);
        // The stamp is taken from the build, but the version is written out here and has to be
        // changed along with the program's.
        QCOMPARE(Prompts::history()[0].text,
                 QStringLiteral("<h3>Brisolt Quenvar V6.0.0</h3><p>Build ") +
                     QString::fromLatin1(buildStamp()));
    }

    void preferencesFromTheMenu() {
        MyMainWindow w;
        Prompts::clearHistory();
        // The call returns with no one there to press a button; the dialog is known only from the
        // prompt history, by its kind and title.
        w.doPreferences();
        QCOMPARE(Prompts::history().size(), 1);
        QCOMPARE(Prompts::history()[0].kind, PromptKind::Dialog);
        QCOMPARE(Prompts::history()[0].title, QStringLiteral("Preferences"));
    }
};

// The test class is declared in a .cpp file with Q_OBJECT, so its generated moc code has to be
// included after it.
ZRQ_TEST_MAIN(GuideTest)
#include "guide_test.moc"
