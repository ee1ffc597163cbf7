// The image view's geometry (fit, zoom about the visible centre, clamping, decimation), its hand
// tool, the navigator's thumbnail and pan, and the start page's drops.
#include "imageview.h"
#include "navview.h"
#include "zrimage.h"
#include "zrqtest.h"

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>

// Builds views over blank or plainly filled images, drives them through direct calls and synthetic
// events, and compares the numbers and signals that come out. Pixel content is never checked. A
// slot with a matching `_data` function runs once per row and builds its widgets afresh, so no row
// inherits another's zoom, origin or pressed button. The views take a pointer to their image, so
// the image is declared first and outlives them. Signal recorders are attached after the setup
// zooms, so they record just the action under test.
Q_DECLARE_METATYPE(QRect)
Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

// A 2000 x 1500 photo in an 800 x 600 view at 100 % with the hand tool; `got` records the presses
// ("P") and releases ("r") the view reports.
struct HandView {
    // `view` holds the address of `image` from its construction, so this order of members must
    // stay.
    QImage image{2000, 1500, QImage::Format_ARGB32};
    ZrImage view{&image};
    QString got;
    HandView() {
        view.resize(800, 600);
        // Fitting first gives the next zoom a known centre, the middle of the photo: the origin
        // becomes ((800 - 2000) / 2, (600 - 1500) / 2) = (-600, -450), which `handTool` relies on.
        view.setZoom(0.0);
        view.setZoom(1.0);
        view.setToolMode(4);
        QObject::connect(&view, &ZrImage::mousePressedOnImage, [this](bool down) {
            got += down ? QStringLiteral("P ") : QStringLiteral("r ");
        });
    }
};

} // namespace

class ZrImageTest : public QObject {
    Q_OBJECT
private slots:
    // With no image or no area there is no ratio to fit by, so the zoom falls back to 1 and the
    // decimation to 1 instead of a zero or infinite scale.
    void emptyViewFitsAtOne() {
        ZrImage none(nullptr);
        QCOMPARE(none.fitZoom(), 1.0);
        QImage image(100, 100, QImage::Format_ARGB32);
        ZrImage unsized(&image);
        unsized.resize(0, 0);
        QCOMPARE(unsized.fitZoom(), 1.0);
        QCOMPARE(unsized.decimation(), 1);
    }

    // How the expected values come about: the origin is half of view minus scaled image, and the
    // visible rectangle's far corner is the last view pixel taken back to the image, rounded and
    // kept within it. At 400 % that is (400 + 799) / 4 = 299.75, so 300. Decimation is the whole
    // part of 1 / zoom, at least 1: 0.4 gives 2, 0.2 gives 5.
    void geometry_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<double>("zoom"); // 0: fit
        QTest::addColumn<double>("factor");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<int>("decimation");
        QTest::newRow("large image fitted")
            << QSize(2000, 1500) << QSize(800, 600) << 0.0 << 0.4 << QPoint(0, 0)
            << QRect(QPoint(0, 0), QPoint(1998, 1498)) << 2;
        QTest::newRow("then 100% about the centre")
            << QSize(2000, 1500) << QSize(800, 600) << 1.0 << 1.0 << QPoint(-600, -450)
            << QRect(QPoint(600, 450), QPoint(1399, 1049)) << 1;
        QTest::newRow("small image centred, never enlarged")
            << QSize(400, 300) << QSize(800, 600) << 0.0 << 1.0 << QPoint(200, 150)
            << QRect(QPoint(0, 0), QPoint(399, 299)) << 1;
        QTest::newRow("above 400% is 400%")
            << QSize(400, 300) << QSize(800, 600) << 10.0 << 4.0 << QPoint(-400, -300)
            << QRect(QPoint(100, 75), QPoint(300, 225)) << 1;
        // The fit is the lower limit: 800 / 2000 = 0.4, so a request for 0.1 ends there.
        QTest::newRow("below fit is fit")
            << QSize(2000, 1500) << QSize(800, 600) << 0.1 << 0.4 << QPoint(0, 0)
            << QRect(QPoint(0, 0), QPoint(1998, 1498)) << 2;
        // The fit here is 800 / 8000 = 0.1, so 0.2 stands. The image is then 1600 x 1200 and hangs
        // over by 400 and 300 on each side.
        QTest::newRow("20%") << QSize(8000, 6000) << QSize(800, 600) << 0.2 << 0.2
                             << QPoint(-400, -300) << QRect(QPoint(2000, 1500), QPoint(5995, 4495))
                             << 5;
    }

    void geometry() {
        QFETCH(QSize, image);
        QFETCH(QSize, view);
        QFETCH(double, zoom);
        QFETCH(double, factor);
        QFETCH(QPoint, origin);
        QFETCH(QRect, visible);
        QFETCH(int, decimation);
        QImage im(image, QImage::Format_ARGB32);
        im.fill(Qt::gray);
        ZrImage v(&im);
        v.resize(view);
        // Starts every row from the fit, so the zoom under test keeps the image's middle in place.
        v.setZoom(0.0);
        QSignalSpy rects(&v, &ZrImage::viewRectChanged);
        v.setZoom(zoom);
        QCOMPARE(v.zoomFactor(), factor);
        QCOMPARE(v.origin(), origin);
        QCOMPARE(v.visibleImageRect(), visible);
        QCOMPARE(v.decimation(), decimation);
        // A row that asks for the zoom already set need not announce anything; where a signal did
        // come, its last one must carry the final rectangle and decimation.
        if (!rects.isEmpty()) {
            QCOMPARE(rects.last().at(0).value<QRect>(), visible);
            QCOMPARE(rects.last().at(1).toInt(), decimation);
        }
    }

    void nearlySameZoomChangesNothing() {
        QImage im(2000, 1500, QImage::Format_ARGB32);
        ZrImage v(&im);
        v.resize(800, 600);
        v.setZoom(1.0);
        QSignalSpy rects(&v, &ZrImage::viewRectChanged);
        // A step of 0.0005 is dropped whole: no signal, and the factor stays at 1.0 rather than
        // taking the new value.
        v.setZoom(0.9995);
        QCOMPARE(rects.count(), 0);
        QCOMPARE(v.zoomFactor(), 1.0);
    }

    void enlargingTheViewRaisesTheZoomToFit() {
        QImage im(1000, 500, QImage::Format_ARGB32);
        ZrImage v(&im);
        v.resize(400, 300);
        // Qt holds back resize events for a hidden widget, so the view has to be on screen for the
        // second resize to reach its handler.
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        v.setZoom(0.0);
        QCOMPARE(v.zoomFactor(), 0.4);
        v.resize(800, 600);
        QApplication::processEvents();
        // The fit went from min(400 / 1000, 300 / 500) = 0.4 to min(800 / 1000, 600 / 500) = 0.8,
        // and the old zoom would now be below it.
        QCOMPARE(v.zoomFactor(), 0.8);
    }

    void handTool_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("moveBy");
        QTest::addColumn<QString>("emitted");
        // P and r are press and release, R a changed visible rectangle, S a small movement. A 3
        // pixel move still pans, and reports S as well; a 40 pixel one pans without S.
        QTest::newRow("press, small move, release") << Qt::LeftButton << 3 << "P R S r";
        QTest::newRow("press and release") << Qt::LeftButton << 0 << "P r";
        QTest::newRow("long drag") << Qt::LeftButton << 40 << "P R r";
        QTest::newRow("right button does nothing") << Qt::RightButton << 40 << "";
    }

    void handTool() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, moveBy);
        QFETCH(QString, emitted);
        HandView hand;
        ZrImage& v = hand.view;
        QString& got = hand.got;
        connect(&v, &ZrImage::viewRectChanged, [&] { got += QStringLiteral("R "); });
        connect(&v, &ZrImage::smallMouseMovement, [&] { got += QStringLiteral("S "); });
        const QPoint start(400, 300);
        QTest::mousePress(&v, button, {}, start);
        if (moveBy) {
            // Built by hand so that it looks like a real drag: no button caused the move, but the
            // pressed one is still listed as held.
            QMouseEvent move(QEvent::MouseMove, start + QPoint(moveBy, 0), Qt::NoButton, button,
                             Qt::NoModifier);
            QApplication::sendEvent(&v, &move);
        }
        QTest::mouseRelease(&v, button, {}, start + QPoint(moveBy, 0));
        QCOMPARE(got.trimmed(), emitted);
        if (button == Qt::LeftButton && moveBy == 40)
            QCOMPARE(v.origin(), QPoint(-600 + 40, -450)); // the image follows the mouse
    }

    void latePress_data() {
        QTest::addColumn<QString>("events"); // p or r with the window system's time stamp
        QTest::addColumn<QString>("emitted");
        QTest::newRow("a click") << "p100 r200"
                                 << "P r";
        QTest::newRow("a press after its own release is over") << "r200 p190"
                                                               << "r";
        // Equal stamps alone do not make a press late: the release at 200 already had its press at
        // 100, so the press at 200 opens a new click.
        QTest::newRow("a new click whose press is stamped no later than the last release")
            << "p100 r200 p200 r300"
            << "P r P r";
        // 4294967290 is 6 short of 2^32, so this press lies 11 ms before the release at 5, though
        // its plain number is far larger.
        QTest::newRow("a late press stamped before the 32-bit wrap, its release after")
            << "r5 p4294967290"
            << "r";
        // The reverse: from 4294967290 to 10 is 16 ms forward, so the press is new even though a
        // release without a press came before it.
        QTest::newRow("a new press after the wrap, a release first before it")
            << "r4294967290 p10 r20"
            << "r P r";
    }

    // A press that reaches the photo after its own release (the press's focus change let the
    // release through first) shows nothing: the click is over. Whether it is late is told by
    // the release that came first and by the time stamps, which are the window system's 32-bit
    // milliseconds and wrap.
    void latePress() {
        QFETCH(QString, events);
        QFETCH(QString, emitted);
        HandView hand;
        ZrImage& v = hand.view;
        const QPoint at(400, 300);
        for (const QString& e : events.split(' ')) {
            const bool press = e.startsWith('p');
            QMouseEvent m(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at,
                          v.mapToGlobal(at), Qt::LeftButton,
                          press ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(),
                          Qt::NoModifier);
            // The stamp is read as unsigned long because values near 2^32 do not fit an int.
            m.setTimestamp(e.mid(1).toULong());
            QApplication::sendEvent(&v, &m);
        }
        QCOMPARE(hand.got.trimmed(), emitted);
    }

    void dragNeverOpensAGapOnTheLeft() {
        QImage im(2000, 1500, QImage::Format_ARGB32);
        ZrImage v(&im);
        v.resize(800, 600);
        v.setZoom(0.5);
        // At 50 % the image is 1000 wide in a view of 800, so x may run from -200 to 0. Both
        // offsets go far beyond that and must stop at the ends, leaving no gap on the right
        // either.
        v.updateOrigPositionWithOffset(QPoint(5000, 0));
        QCOMPARE(v.origin().x(), 0);
        v.updateOrigPositionWithOffset(QPoint(-5000, 0));
        QCOMPARE(v.origin().x(), 800 - 1000);
    }

    // The thumbnail fills a 270 x 200 box, enlarging if need be. The side that meets the box is
    // exact; the other is cut to whole pixels plus one: 3000 x 200 / 4000 = 150 becomes 151, and
    // 270 x 200 itself becomes 270 x 201.
    void navigatorThumbnail_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("thumbnail");
        QTest::newRow("landscape 4000 x 3000") << QSize(4000, 3000) << QSize(267, 200);
        QTest::newRow("portrait 3000 x 4000") << QSize(3000, 4000) << QSize(151, 200);
        QTest::newRow("panorama 5000 x 1000") << QSize(5000, 1000) << QSize(270, 55);
        QTest::newRow("exactly 270 x 200") << QSize(270, 200) << QSize(270, 201);
        QTest::newRow("small 100 x 50 enlarged") << QSize(100, 50) << QSize(270, 136);
    }

    void navigatorThumbnail() {
        QFETCH(QSize, image);
        QFETCH(QSize, thumbnail);
        QImage im(image, QImage::Format_ARGB32);
        im.fill(Qt::darkGray);
        NavView nav(&im);
        QCOMPARE(nav.thumbnailSize(), thumbnail);
        // Until told of a zoom, the navigator marks the whole thumbnail as visible.
        QCOMPARE(nav.viewRectangle(), QRect(QPoint(0, 0), thumbnail));
    }

    void navigatorPan() {
        NavView empty(nullptr);
        QSignalSpy idle(&empty, &NavView::panningCompleted);
        QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(idle.count(), 0); // nothing to pan before an image

        QImage im(2700, 2000, QImage::Format_ARGB32);
        NavView nav(&im);
        QSignalSpy moves(&nav, &NavView::moveOrig);
        QSignalSpy done(&nav, &NavView::panningCompleted);
        QTest::mouseClick(&nav, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(moves.count(), 0);
        // A click without movement still ends a pan, but moves nothing.
        QCOMPARE(done.count(), 1);
        QTest::mousePress(&nav, Qt::LeftButton, {}, QPoint(50, 50));
        QMouseEvent move(QEvent::MouseMove, QPoint(60, 45), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&nav, &move);
        QTest::mouseRelease(&nav, Qt::LeftButton, {}, QPoint(60, 45));
        QCOMPARE(moves.count(), 1);
        // The mouse went (10, -5) on the thumbnail, which is (100, -50) in the image at 270 / 2700
        // = 0.1. The sign turns because moving the marked area right shifts the image left. The
        // release at the same point adds no second move.
        QCOMPARE(moves.at(0).at(0).toPoint(), QPoint(-100, 50)); // scale 0.1
        QTest::mouseClick(&nav, Qt::RightButton, {}, QPoint(50, 50));
        // Still the two left-button releases; the right button adds none.
        QCOMPARE(done.count(), 2);
    }

    void startPageDrops_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("accepted");
        // The suffix is matched whatever its case. The test creates no files at these paths.
        QTest::newRow("Jpeg") << QStringList{"/photos/a.Jpeg"} << true;
        QTest::newRow("tif") << QStringList{"/photos/a.tif"} << true;
        QTest::newRow("gif") << QStringList{"/photos/a.gif"} << false;
        QTest::newRow("first of several decides") << QStringList{"/p/a.png", "/p/b.gif"} << true;
        QTest::newRow("first is not an image") << QStringList{"/p/a.txt", "/p/b.png"} << false;
    }

    void startPageDrops() {
        QFETCH(QStringList, files);
        QFETCH(bool, accepted);
        ImageView area(nullptr);
        // Qt passes drag events just to widgets that accept drops, so without this the enter event
        // would not reach the view.
        area.setAcceptDrops(true);
        QSignalSpy dropped(&area, &ImageView::fileDropped);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&area, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        // A refused drag is never followed by a drop on that widget, so there is nothing more to
        // send.
        if (!accepted) return;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &drop);
        // One signal per drop, even with two files, carrying the first one's local path rather
        // than its URL.
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(dropped.at(0).at(0).toString(), files.first());
    }
};

ZRQ_TEST_MAIN(ZrImageTest)
#include "zrimage_test.moc"
