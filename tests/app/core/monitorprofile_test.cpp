// The monitor profile as X11 colour managers publish it, read from a real X server (Xvfb).
#include "colourmanagement.h"
#include "testdisplay.h"
#include "testprofiles.h"
#include "zrqtest.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstring>

// Publishes bytes as the _ICC_PROFILE property of the X root window and checks what
// getMonitorIccProfile makes of them. The data function derives its properties from one wide gamut
// profile; the test function writes a row's property and compares size, bytes and reason. A
// refused property must give size 0 and empty bytes. main settles the platform before it makes the
// QGuiApplication, because Qt reads QT_QPA_PLATFORM at that point.
class MonitorProfileTest : public QObject {
    Q_OBJECT
private slots:
    void rootWindowProperty_data() {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("refusal");
        cmsHPROFILE wide = zrqtest::wideGamutProfile();
        const QByteArray icc = zrqtest::profileBytes(wide);
        cmsCloseProfile(wide);
        QByteArray unsigned_ = icc;
        // An ICC header carries its signature, acsp, in bytes 36 to 39. Overwriting those four
        // keeps the length valid, so the refusal has to come from the signature.
        unsigned_.replace(36, 4, "xxxx");
        QTest::newRow("no property") << QByteArray() << false << "";
        QTest::newRow("a profile") << icc << true << "";
        QTest::newRow("too short") << icc.left(60) << false << "shorter than its header";
        QTest::newRow("not a profile") << unsigned_ << false << "no ICC profile signature";
    }

    void rootWindowProperty() {
        QFETCH(QByteArray, property);
        QFETCH(bool, used);
        QFETCH(QString, refusal);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        zrqtest::TestDisplay::setRootProperty("_ICC_PROFILE", property);
        QWindow window;
        QByteArray bytes;
        QString why;
        const int size = getMonitorIccProfile(&window, bytes, &why);
        QCOMPARE(size, used ? property.size() : 0);
        QCOMPARE(bytes, used ? property : QByteArray());
        QVERIFY2(why.contains(refusal), qPrintable(why));
    }
};

int main(int argc, char** argv) {
    zrqtest::environment();
    // Declared ahead of app, so app is destroyed first and closes its X connection while this
    // object still exists.
    zrqtest::TestDisplay display;
    const bool listing = argc > 1 && std::strcmp(argv[1], "-functions") == 0;
    if (listing) {
        // Listing the test functions draws nothing, so it also works where no X server can be
        // started.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!display.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QGuiApplication app(argc, argv);
    MonitorProfileTest tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "monitorprofile_test.moc"
