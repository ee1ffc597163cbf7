// The window on its screen: the fitting rule over a table of areas, and the first window and a
// saved geometry on the offscreen platform's small screen (800 x 600), before and after the
// platform frames it (2 pixels each side).
#include "fakeengine.h"
#include "mymainwindow.h"
#include "windowgeometry.h"
#include "zrqtest.h"
#include "zrstyle.h"

#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <memory>

class WindowGeometryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zrqtest::ProcessBinding> binding;

    // A frame that lies in the area wherever the window's minimum lets it: in a direction the
    // minimum is larger than the area, the window is at its minimum and starts at the area's edge.
    static void checkInside(const QRect& frame, const QSize& minimum, const QRect& area) {
        if (minimum.width() <= area.width()) {
            QVERIFY2(frame.left() >= area.left() && frame.right() <= area.right(),
                     qPrintable(QStringLiteral("%1 wide at %2").arg(frame.width()).arg(frame.x())));
        } else {
            QCOMPARE(frame.width(), minimum.width());
            QCOMPARE(frame.left(), area.left());
        }
        QVERIFY(minimum.height() <= area.height());
        QVERIFY2(frame.top() >= area.top() && frame.bottom() <= area.bottom(),
                 qPrintable(QStringLiteral("%1 high at %2").arg(frame.height()).arg(frame.y())));
    }

private slots:
    void initTestCase() { binding = std::make_unique<zrqtest::ProcessBinding>(); }
    void cleanupTestCase() { binding.reset(); }
    void init() { QSettings().clear(); }

    void fitRule_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("fitted");
        const QSize minimum(1016, 587);
        QTest::newRow("first size on a large screen")
            << QRect(0, 0, 1280, 820) << minimum << QRect(0, 0, 1920, 1040)
            << QRect(0, 0, 1280, 820);
        QTest::newRow("first size on 1366 x 768")
            << QRect(0, 0, 1280, 820) << minimum << QRect(0, 0, 1366, 768)
            << QRect(0, 0, 1280, 768);
        QTest::newRow("panel along the top") << QRect(0, 0, 1280, 820) << minimum
                                             << QRect(0, 27, 1366, 741) << QRect(0, 27, 1280, 741);
        QTest::newRow("saved reaching past the right and bottom")
            << QRect(900, 500, 1100, 600) << minimum << QRect(0, 0, 1366, 768)
            << QRect(266, 168, 1100, 600);
        QTest::newRow("saved on a screen that is gone")
            << QRect(-1500, 100, 1200, 700) << minimum << QRect(0, 0, 1366, 768)
            << QRect(0, 68, 1200, 700);
        QTest::newRow("second screen") << QRect(1900, 10, 1280, 820) << minimum
                                       << QRect(1920, 0, 1280, 1024) << QRect(1920, 10, 1280, 820);
        QTest::newRow("smaller than the minimum needs")
            << QRect(50, 40, 1280, 820) << minimum << QRect(0, 0, 800, 600)
            << QRect(0, 0, 1016, 600);
        QTest::newRow("no area known")
            << QRect(50, 40, 1280, 820) << minimum << QRect() << QRect(50, 40, 1280, 820);
    }

    void fitRule() {
        QFETCH(QRect, frame);
        QFETCH(QSize, minimum);
        QFETCH(QRect, area);
        QFETCH(QRect, fitted);
        QCOMPARE(fitFrameInto(frame, minimum, area), fitted);
    }

    // Without a saved geometry the window takes its first size only as far as the screen holds
    // it, with the program's look.
    void firstWindowOnASmallScreen() {
        installProgramLook(8);
        MyMainWindow w;
        const QRect area = w.screen()->availableGeometry();
        QVERIFY(area.height() < 820);
        checkInside(w.frameGeometry(), w.minimumSizeHint(), area);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(w.geometry().height(), area.height());
    }

    void savedGeometryBroughtInside_data() {
        QTest::addColumn<QRect>("saved"); // height 0: the window's least height
        QTest::addColumn<bool>("heightKept");
        QTest::newRow("taller than the screen") << QRect(20, 10, 1100, 900) << false;
        QTest::newRow("reaching below the screen") << QRect(20, 400, 1100, 0) << true;
        QTest::newRow("on a screen that is gone") << QRect(-3000, -2000, 1100, 0) << true;
    }

    // A geometry saved on another screen comes back inside this one, its height kept where it
    // fits.
    void savedGeometryBroughtInside() {
        QFETCH(QRect, saved);
        QFETCH(bool, heightKept);
        int savedHeight = 0;
        {
            MyMainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.setGeometry(saved);
            savedHeight = w.geometry().height();
            QVERIFY(w.close());
        }
        MyMainWindow again;
        const QRect area = again.screen()->availableGeometry();
        checkInside(again.frameGeometry(), again.minimumSizeHint(), area);
        if (QTest::currentTestFailed()) return;
        if (heightKept) QCOMPARE(again.geometry().height(), savedHeight);
    }

    void framedWindowInside_data() {
        QTest::addColumn<QRect>("saved"); // empty: no saved geometry
        QTest::addColumn<bool>("maximised");
        QTest::newRow("first start") << QRect() << false;
        // As a fit that left the frame out saved it: the window itself as tall as the screen.
        QTest::newRow("saved as tall as the screen") << QRect(0, 0, 1100, 600) << false;
        QTest::newRow("saved taller than the screen") << QRect(20, 10, 1100, 900) << false;
        QTest::newRow("saved maximised") << QRect() << true;
    }

    // Once shown and framed, the whole frame (title bar included) is inside the screen; a
    // maximised window is the platform's to place. Only the first showing is fitted: a later
    // move past the screen's edge stays where it was put.
    void framedWindowInside() {
        QFETCH(QRect, saved);
        QFETCH(bool, maximised);
        installProgramLook(8);
        if (!saved.isNull() || maximised) {
            MyMainWindow w;
            if (maximised)
                w.showMaximized();
            else
                w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            if (!maximised) w.setGeometry(saved);
            QVERIFY(w.close());
        }
        MyMainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect area = w.screen()->availableGeometry();
        if (maximised) {
            QVERIFY(w.isMaximized());
            QTRY_VERIFY(area.contains(w.frameGeometry()));
            return;
        }
        const QSize frameMinimum = w.minimumSizeHint() + (w.frameGeometry().size() - w.size());
        QVERIFY(w.frameGeometry() != w.geometry());
        QTRY_VERIFY2(w.frameGeometry().bottom() <= area.bottom(),
                     qPrintable(QStringLiteral("%1 high at %2")
                                    .arg(w.frameGeometry().height())
                                    .arg(w.frameGeometry().y())));
        checkInside(w.frameGeometry(), frameMinimum, area);
        if (QTest::currentTestFailed()) return;

        const QRect fitted = w.frameGeometry();
        const QPoint lower = fitted.topLeft() + QPoint(0, 100);
        w.move(lower);
        QTRY_COMPARE(w.windowHandle()->framePosition(), lower);
        QCoreApplication::processEvents();
        QCOMPARE(w.frameGeometry(), fitted.translated(0, 100));
    }
};

ZRQ_TEST_MAIN(WindowGeometryTest)
#include "windowgeometry_test.moc"
