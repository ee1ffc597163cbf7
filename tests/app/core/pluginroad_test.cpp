// The plug-in road end to end: the test host makes the shared blocks and starts the built
// program under the plug-in name; statuses, texts, prompts, the returned parameters and pixels.
#include "exchangefixture.h"
#include "testdisplay.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDir>
#include <QMap>
#include <QProcess>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <random>

using namespace zrqtest;

namespace {

// Runs the program as a child of a test host and judges it from outside, by the host's report
// lines, the prompts shown and the pixels written. Each test prepares an input image under root(),
// calls runHost with the host's options and first checks run.last, which joins the status for the
// host with an exit code. runHost takes its environment from hostEnvironment, which creates the
// shared folder before the host needs it. The image tests then read the output back: psnr measures
// it against the clean photo, or the bytes are compared directly.
QString root() {
    return environment().root();
}

// The host's folder for the blocks, shared by the host and the program.
QString exchangeRoot() {
    return root() + "/shm";
}

QProcessEnvironment hostEnvironment() {
    QProcessEnvironment env = programEnvironment();
    QDir().mkpath(exchangeRoot());
    env.insert("TMP", exchangeRoot());
    // foreignFilesSurvive builds its folder name, boost_interprocess_zrqtest under exchangeRoot(),
    // from the same user name, so both have to change together.
    env.insert("USERNAME", "zrqtest");
    env.insert("ZRQ_IPC_LOCK_TIMEOUT_MS", "5000");
    return env;
}

// The default environment is evaluated anew at each call that omits it, so the shared folder is
// created again if it has gone. whileRunning stays empty except where a test must act on the
// window during the run.
HostRun runHost(const QStringList& args, const QProcessEnvironment& env = hostEnvironment(),
                const std::function<void()>& whileRunning = {}) {
    return runTestHost(programPath(), args, env, whileRunning);
}

// A clean photo and a noisy copy of it (fixed seed).
void writeNoisyPair(const QString& clean, const QString& noisy, std::vector<float>& cleanPixels,
                    int& w, int& h) {
    auto in = OIIO::ImageInput::open(ZRQ_TEST_DATA_DIR "/rocket.jpg");
    w = in->spec().width;
    h = in->spec().height;
    cleanPixels.resize(size_t(w) * h * 3);
    in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, cleanPixels.data());
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 12.0f / 255.0f);
    std::vector<float> noisyPixels(cleanPixels);
    // Clamped because UINT16 output cannot hold values outside 0 to 1. The noise has a standard
    // deviation of 12/255, about 0.047.
    for (float& v : noisyPixels) v = std::clamp(v + noise(random), 0.0f, 1.0f);
    const auto write = [&](const QString& path, const std::vector<float>& px) {
        auto out = OIIO::ImageOutput::create(path.toStdString());
        // 16 bits per channel keep the rounding error, at most about 1/131070, far below the
        // noise.
        out->open(path.toStdString(), OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT16));
        out->write_image(OIIO::TypeDesc::FLOAT, px.data());
        out->close();
    };
    write(clean, cleanPixels);
    write(noisy, noisyPixels);
}

// The peak value is 1, so the result is 10 log10(1 / mean squared error). Noise of 12/255 gives an
// error of about 0.0022 and so about 26.5 dB. A file that does not open gives 0, which makes
// appliedWithoutWindow fail for a lost output. The image must have the size of a, since b is sized
// from it; identical pixels give infinity.
double psnr(const std::vector<float>& a, const QString& path) {
    auto in = OIIO::ImageInput::open(path.toStdString());
    if (!in) return 0;
    std::vector<float> b(a.size());
    in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, b.data());
    double mse = 0;
    for (size_t i = 0; i < a.size(); ++i) mse += double(a[i] - b[i]) * (a[i] - b[i]);
    mse /= double(a.size());
    return 10 * std::log10(1.0 / mse);
}

} // namespace

class PluginRoadTest : public QObject {
    Q_OBJECT
private slots:
    // Without the window the parameters are applied: status 0, the parameters back, and the
    // host's pixels are the noise-reduced photo.
    void appliedWithoutWindow_data() {
        QTest::addColumn<QString>("depth");
        QTest::newRow("16-bit") << "2";
        QTest::newRow("8-bit") << "1";
    }

    void appliedWithoutWindow() {
        QFETCH(QString, depth);
        std::vector<float> clean;
        int w = 0, h = 0;
        writeNoisyPair(root() + "/clean.tif", root() + "/noisy.tif", clean, w, h);
        const HostRun run =
            runHost({"--input", root() + "/noisy.tif", "--output", root() + "/out.png", "--mode",
                     "0", "--depth", depth, "--param", "MST=0.2", "--param", "NCB=0"});
        QVERIFY2(run.last == "status=0 exit=0", qPrintable(run.err.right(2000)));
        QVERIFY(run.lines.value("params").contains("MST:0.2"));
        QCOMPARE(run.lines.value("guard"), QStringLiteral("intact"));
        QCOMPARE(run.lines.value("padding"), QStringLiteral("intact"));
        QCOMPARE(run.lines.value("files"), QStringLiteral("removed"));
        const double before = psnr(clean, root() + "/noisy.tif");
        const double after = psnr(clean, root() + "/out.png");
        // 3 dB more means about half the mean squared error, so a run that merely copies the
        // pixels cannot pass.
        QVERIFY2(after > before + 3,
                 qPrintable(QStringLiteral("%1 dB -> %2 dB").arg(before).arg(after)));
    }

    // A shown window closed without OK is a cancel: status 1, the host's pixels as they were.
    void shownWindowCancelled() {
        TestDisplay display;
        QVERIFY(display.start("1280x900x24"));
        // On top of the usual environment this run needs the xcb platform and the name of the
        // display just started, or the window would not open there.
        QProcessEnvironment env = hostEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display.name());
        // Under the sanitizers: the X libraries the platform loads leave allocations behind in
        // modules already unloaded at exit, which no suppression can name.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        const QString photo = writeTestPhoto("photo.png", 200, 150);
        const HostRun run = runHost({"--input", photo, "--output", root() + "/out.png", "--mode",
                                     "1", "--depth", "1", "--param", "MST=1"},
                                    env, [] {
                                        // Once the window is up, closed as a user would, for
                                        // as long as the run goes on.
                                        TestDisplay::closeWindows("Host Plugin");
                                    });
        // A cancel is no error for the program, hence exit 0 beside status 1.
        QVERIFY2(run.last == "status=1 exit=0", qPrintable(run.last + "\n" + run.err.right(3000)));
        // The returned pixels are the photo's (an 8-bit PNG read back as it was written).
        auto a = OIIO::ImageInput::open(photo.toStdString());
        auto b = OIIO::ImageInput::open((root() + "/out.png").toStdString());
        QVERIFY(a && b);
        std::vector<uint8_t> pa(200 * 150 * 3), pb(pa.size());
        a->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pa.data());
        b->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pb.data());
        QVERIFY(pa == pb);
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("prompt"); // start of the fatal-error prompt, "" for none
        QTest::newRow("broken guard byte")
            << QStringList{"--break-guard", "5"} << "IPC memory verify fail"
            << "prompt:  | IPC Memory Verify Failed - Error Code: 2005";
        QTest::newRow("wrong depth code")
            << QStringList{"--depth-code", "3"} << "Unsupported image type"
            << "prompt:  | Unsupported image type - Error Code: 2006\\n3";
        // A row of 40 pixels takes 120 bytes and is padded to 124, while 5000 pixels would need
        // 15000. The claimed width is refused because it cannot fit the row length.
        QTest::newRow("width larger than the rows")
            << QStringList{"--width", "5000"}
            << "IPC image size mismatch: rows of 124 bytes hold fewer than 5000 pixels of 3 bytes"
            << "";
        QTest::newRow("pixel block left out")
            << QStringList{"--omit", "rgb"}
            << "IPC pixel block: __brisoltQuenvar_rgbInfo is missing"
            << "";
        // 30 rows of 124 bytes make 3720; the block is cut by 10 to 3710.
        QTest::newRow("pixel block short of the image")
            << QStringList{"--trim-pixels", "10"}
            << "IPC pixel block __brisoltQuenvar_rgb is short: 3710 bytes for 40 x 30 pixels in "
               "rows of 124 bytes (3720 bytes)"
            << "";
        QTest::newRow("profile block left out")
            << QStringList{"--omit", "icc"}
            << "IPC color profile block: __brisoltQuenvarr_srcIccInfo is missing"
            << "";
        QTest::newRow("profile block short of its size")
            << QStringList{"--icc-size", "500"}
            << "IPC color profile block __brisoltQuenvarr_srcIcc is short: 0 bytes for a profile "
               "of 500 bytes"
            << "";
    }

    void refusals() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QString, prompt);
        const QString photo = writeTestPhoto("photo.png", 40, 30);
        const HostRun run = runHost(QStringList{"--input", photo, "--output", root() + "/out.png",
                                                "--mode", "0", "--depth", "1"} +
                                    args);
        // The run returns -1 on these refusals, which a process exit status reduces to 255.
        QVERIFY2(run.last == "status=2 exit=255", qPrintable(run.err.right(2000)));
        QCOMPARE(run.lines.value("error"), error);
        // Just the guard and depth refusals raise the fatal-error prompt; the others reach the
        // host as text alone, so an unexpected prompt fails the row.
        if (prompt.isEmpty())
            QVERIFY(run.prompts().isEmpty());
        else
            QVERIFY2(run.prompts().startsWith(prompt), qPrintable(run.prompts()));
    }

    void heldLockDoesNotHang() {
        const QString photo = writeTestPhoto("photo.png", 40, 30);
        // The option names the param block. A wait without limit would keep runHost from
        // returning; the environment sets ZRQ_IPC_LOCK_TIMEOUT_MS to 5000, and the run must still
        // end with status 0.
        const HostRun run = runHost({"--input", photo, "--output", root() + "/out.png", "--mode",
                                     "0", "--depth", "1", "--hold-lock", "param:mapped"});
        QVERIFY2(run.last == "status=0 exit=0", qPrintable(run.err.right(2000)));
    }

    // Other programs' files in the shared folder, and links, are not the exchange's to remove.
    void foreignFilesSurvive() {
        const QString folder = exchangeRoot() + "/boost_interprocess_zrqtest";
        QDir().mkpath(folder + "/Brisolt_IPC");
        // Owner-only rights are set explicitly, because the umask may let the group write and the
        // exchange refuses a folder that other users may write into.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        QFile::setPermissions(folder + "/Brisolt_IPC", QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
        const QString target = root() + "/precious.txt";
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("keep me");
        t.close();
        // The link sits among the exchange's files but points outside. Checking both link and
        // target afterwards shows whether cleanup deleted the link or reached through it.
        QVERIFY(QFile::link(target, folder + "/link-to-precious"));
        QFile foreign(folder + "/Brisolt_IPC/someone-elses.dat");
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("theirs");
        foreign.close();
        const QString photo = writeTestPhoto("photo.png", 40, 30);
        const HostRun run = runHost(
            {"--input", photo, "--output", root() + "/out.png", "--mode", "0", "--depth", "1"});
        QVERIFY2(run.last == "status=0 exit=0", qPrintable(run.err.right(2000)));
        QVERIFY(QFileInfo(folder + "/link-to-precious").isSymLink());
        QVERIFY(QFile::exists(folder + "/Brisolt_IPC/someone-elses.dat"));
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("keep me"));
    }
};

ZRQ_TEST_MAIN(PluginRoadTest)
#include "pluginroad_test.moc"
