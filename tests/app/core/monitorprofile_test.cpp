// The monitor profile as X11 colour managers publish it, read from a real X server (Xvfb).
#include "colourmanagement.h"
#include "testprofiles.h"
#include "zrqtest.h"

#include <QGuiApplication>
#include <QWindow>

#include <QThread>

#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Sets or removes the root window's property on the test's X server.
void setRootProperty(const QByteArray& name, const QByteArray& bytes) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    // Checked requests: the change is done before this connection closes.
    const xcb_void_cookie_t done =
        bytes.isEmpty() ? xcb_delete_property_checked(c, screen->root, atom->atom)
                        : xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, screen->root,
                                                      atom->atom, XCB_ATOM_CARDINAL, 8,
                                                      uint32_t(bytes.size()), bytes.constData());
    free(xcb_request_check(c, done));
    free(atom);
    xcb_disconnect(c);
}

// An X server of the test's own, started before the application object connects to it.
struct TestDisplay {
    QProcess server;
    bool start() {
        for (int n = 90 + getpid() % 500; n < 1200; n += 7) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            server.start("Xvfb", {QStringLiteral(":%1").arg(n), "-screen", "0", "320x240x24",
                                  "-nolisten", "tcp", "-noreset"});
            if (!server.waitForStarted(5000)) return false;
            qputenv("DISPLAY", QByteArray(":") + QByteArray::number(n));
            for (int i = 0; i < 100; ++i) {
                xcb_connection_t* c = xcb_connect(nullptr, nullptr);
                const bool up = !xcb_connection_has_error(c);
                xcb_disconnect(c);
                if (up) return true;
                QThread::msleep(50);
            }
            server.kill();
            server.waitForFinished();
        }
        return false;
    }
    ~TestDisplay() {
        server.terminate();
        server.waitForFinished(3000);
    }
};

} // namespace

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
        setRootProperty("_ICC_PROFILE", property);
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
    TestDisplay display;
    const bool listing = argc > 1 && std::strcmp(argv[1], "-functions") == 0;
    if (listing) {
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
