// The test host against a program that runs the real exchange with a scripted window: two
// processes that share no record declarations meet in the blocks, so the layout, the lock, the
// statuses, the texts, the fatal-error prompts and the clean-up are checked across the boundary.
#include "exchangefixture.h"
#include "pluginrun.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <vector>

using namespace zrqtest;

namespace {

// The expected texts below are worked out from this size. A row of 9 RGB pixels takes 27 bytes at
// 8 bits and 54 at 16 bits, so the 31, 59, 185 and 186 bytes in the messages, and the "window 9x6"
// lines, must change with it.
const int kWidth = 9, kHeight = 6;

QString fixture(const QString& name) {
    return environment().root() + "/" + name;
}

// A 9 x 6 RGB photo whose samples differ everywhere, 8 or 16 bits.
QString writePhoto(int bits) {
    // The name depends only on the depth, so exchange() can rebuild it to find the input again
    // after the run.
    const QString path = fixture(QStringLiteral("photo%1.png").arg(bits));
    std::vector<uint16_t> samples(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                // For x = 1, y = 2, c = 1 this is 23 + 82 + 67 + 5 = 177.
                const int v8 = (x * 23 + y * 41 + c * 67 + 5) % 256;
                // At 8 bits, 177 becomes 177 * 257 = 45489, the exact 16-bit form of that byte, so
                // nothing is lost when the file is written as UINT8. At 16 bits it becomes 45312 +
                // 8 = 45320, which puts detail in the low byte that an 8-bit path would lose.
                samples[size_t((y * kWidth + x) * 3 + c)] =
                    uint16_t(bits == 8 ? v8 * 257 : v8 * 256 + (x * 7 + c) % 256);
            }
    auto out = OIIO::ImageOutput::create(path.toStdString());
    OIIO::ImageSpec spec(kWidth, kHeight, 3,
                         bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
    // The buffer is 16-bit for both depths and write_image() converts it to the depth in the spec.
    // A failure ends the whole test program, since no run means anything without its input.
    if (!out || !out->open(path.toStdString(), spec) ||
        !out->write_image(OIIO::TypeDesc::UINT16, samples.data()) || !out->close())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Samples come back as 16 bits whatever the file holds, so photos of either depth compare on one
// scale. A file that cannot be opened gives an empty vector.
std::vector<uint16_t> readPhoto(const QString& path) {
    std::vector<uint16_t> samples;
    auto in = OIIO::ImageInput::open(path.toStdString());
    if (!in) return samples;
    // Sized from the file's own header and not from kWidth and kHeight, so an output of another
    // size or channel count shows up as a different sample count.
    samples.resize(size_t(in->spec().width * in->spec().height * in->spec().nchannels));
    in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeDesc::UINT16, samples.data());
    return samples;
}

// Runs the host against the fake program and waits for the outcome. The window script travels in
// the environment because the host, not the test, starts that program.
HostRun runHost(const QStringList& args, const QString& window,
                const QMap<QString, QString>& extraEnv = {}) {
    QProcessEnvironment env = programEnvironment();
    // Read at the time of the call, so the run works in the folder that is current for this test
    // row.
    env.insert("TMP", qEnvironmentVariable("TMP"));
    env.insert("USERNAME", "zrqtest");
    env.insert("ZRQ_FAKE_WINDOW", window);
    // Inserted last, so a row's own variables replace those set above.
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());
    return runTestHost(QStringLiteral(ZRQ_FAKE_PLUGIN), args, env);
}

// The usual arguments: the 8-bit photo in, OUT.png out.
QStringList photoArgs(int bits = 8) {
    // Each call writes the photo anew. Tests append their own options to this list.
    return {"--input", writePhoto(bits), "--output", fixture("out.png")};
}

// The first two tell comparePixels() what to expect. NoPixels never gets there: exchange() checks
// instead that no output file exists.
enum Pixels { Inverted, Unchanged, NoPixels };

// Inverted: each 16-bit output sample plus its input is full scale within the rounding of the
// 0..32768 host samples.
void comparePixels(const QString& input, Pixels expected) {
    const std::vector<uint16_t> in = readPhoto(input);
    const std::vector<uint16_t> out = readPhoto(fixture("out.png"));
    // The sizes are compared first because the loop indexes `out` by the length of `in`. A failed
    // check returns from this function only, with the failure recorded for the running test.
    QCOMPARE(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const int got = out[i];
        // An input of 45489 should come back inverted as 20046, and 20043 to 20049 pass.
        const int want = expected == Inverted ? 65535 - in[i] : in[i];
        // One step of the 0..32768 scale is about 2 units of 65535, so 3 leaves room for rounding
        // on the way in and on the way out.
        if (std::abs(got - want) > 3)
            QFAIL(
                qPrintable(QStringLiteral("sample %1: %2, expected %3").arg(i).arg(got).arg(want)));
    }
}

} // namespace

// exchange() judges the outcome of a run: status, texts, clean-up and pixels. The window and
// profile tests look at what reached the other process, through the "fake:" lines it prints to the
// error output.
class TestHostTest : public QObject {
    Q_OBJECT
    int folderCount = 0;

private slots:
    // Runs before each data row as well as each plain test. Some rows end with exchange files left
    // behind, and a fresh folder keeps those out of the next run.
    void init() {
        useExchangeTemp(QStringLiteral("exchange-%1").arg(++folderCount));
        // An output from an earlier row would defeat the check that a run wrote none, and could
        // pass for this run's result.
        QFile::remove(fixture("out.png"));
    }

    // `args` follow the usual photo arguments, `window` is the script, and `last`, `error` and
    // `files` are compared whole with what the host prints. An empty `lockTimeoutMs` leaves the
    // variable unset, and an empty `prompt` demands that no prompt appears.
    void exchange_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("lockTimeoutMs");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QString>("files");

        // The doubled backslash is meant: the prompt log shows a line feed as a backslash and an
        // n. The detail text would stand between that and the <p>, and is empty here.
        const QString verifyPrompt = "| IPC Memory Verify Failed - Error Code: 2005\\n<p>";
        const QString unknownPrompt = "| Unknown Exception from GUI - Error Code: 2007\\n<p>";
        QTest::newRow("8-bit applied without a window") << QStringList() << 8 << "invert"
                                                        << ""
                                                        << "status=0 exit=0"
                                                        << ""
                                                        << "" << int(Inverted) << "removed";
        // The depth option and the photo's bits go together here, so the low bytes of real 16-bit
        // samples cross the boundary.
        QTest::newRow("16-bit applied without a window")
            << QStringList{"--depth", "2"} << 16 << "invert"
            << ""
            << "status=0 exit=0"
            << ""
            << "" << int(Inverted) << "removed";
        QTest::newRow("started with -orvandesk") << QStringList{"--orvandesk"} << 8 << "invert"
                                                 << ""
                                                 << "status=0 exit=0"
                                                 << ""
                                                 << "" << int(Inverted) << "removed";
        QTest::newRow("started under the name with a blank")
            << QStringList{"--argv0", "Brisolt Quenvar"} << 8 << "invert"
            << ""
            << "status=0 exit=0"
            << ""
            << "" << int(Inverted) << "removed";
        // Cancelling is a normal end: the exit code stays 0, only the status differs, and the
        // photo comes back as it went in.
        QTest::newRow("cancelled in the window") << QStringList{"--mode", "1"} << 8 << "cancel"
                                                 << ""
                                                 << "status=1 exit=0"
                                                 << ""
                                                 << "" << int(Unchanged) << "removed";
        // A failure that the processing reports itself gives status 2 with exit code 0, unlike the
        // fatal rows below, which exit with 255.
        QTest::newRow("processing failed") << QStringList() << 8 << "fail"
                                           << ""
                                           << "status=2 exit=0"
                                           << "unknown error from GUI"
                                           << "" << int(Unchanged) << "removed";
        // Damage found before processing stops the run with the pixels untouched and the files
        // left in place. Compare the next row, where the damage comes later.
        QTest::newRow("guard bytes broken")
            << QStringList{"--break-guard", "15"} << 8 << "invert"
            << ""
            << "status=2 exit=255"
            << "IPC memory verify fail" << verifyPrompt << int(Unchanged) << "left";
        // The pixels were already inverted when the damage is noticed, so the host receives the
        // new image together with an error, and the files are removed.
        QTest::newRow("guard bytes overrun while processing")
            << QStringList() << 8 << "overrun"
            << ""
            << "status=2 exit=255"
            << "IPC memory verify fail after processing"
            << "| IPC Memory Verify Failed after processing - Error Code: 2005\\n<p>"
            << int(Inverted) << "removed";
        // The rejected code itself is the detail of the prompt, hence the 3 before the <p>.
        QTest::newRow("depth code 3")
            << QStringList{"--depth-code", "3"} << 8 << "invert"
            << ""
            << "status=2 exit=255"
            << "Unsupported image type"
            << "| Unsupported image type - Error Code: 2006\\n3<p>" << int(Unchanged) << "removed";
        // The claimed width needs 300000 bytes a row against the 31 there are, so it must be
        // refused before any row is read.
        QTest::newRow("oversized width")
            << QStringList{"--width", "100000"} << 8 << "invert"
            << ""
            << "status=2 exit=255"
            << "IPC image size mismatch: rows of 31 bytes hold fewer than 100000 pixels of 3 bytes"
            << "" << int(Unchanged) << "removed";
        // 6 rows of 31 bytes make 186, and one byte trimmed leaves 185. A single missing byte is
        // enough to refuse the block.
        QTest::newRow("pixel block short of the image")
            << QStringList{"--trim-pixels", "1"} << 8 << "invert"
            << ""
            << "status=2 exit=255"
            << "IPC pixel block __brisoltQuenvar_rgb is short: 185 bytes for 9 x 6 pixels in rows "
               "of 31 bytes (186 bytes)"
            << "" << int(Unchanged) << "removed";
        // 54 bytes of samples plus 5 of padding give 59, which two-byte samples cannot divide
        // evenly.
        QTest::newRow("16-bit rows of odd length")
            << QStringList{"--depth", "2", "--row-padding", "5"} << 16 << "invert"
            << ""
            << "status=2 exit=255"
            << "IPC image size mismatch: rows of 59 bytes, an odd length for 16-bit samples"
            << "" << int(Unchanged) << "removed";
        // No --icc is given, so the block is empty while the record claims 10 bytes.
        QTest::newRow("profile larger than its block")
            << QStringList{"--icc-size", "10"} << 8 << "invert"
            << ""
            << "status=2 exit=255"
            << "IPC color profile block __brisoltQuenvarr_srcIcc is short: 0 bytes for a profile "
               "of 10 bytes"
            << "" << int(Unchanged) << "removed";
        // The block is required even when there is no profile to pass, as its absence ends the
        // run.
        QTest::newRow("no profile block")
            << QStringList{"--omit", "icc"} << 8 << "invert"
            << ""
            << "status=2 exit=255"
            << "IPC color profile block: __brisoltQuenvarr_srcIccInfo is missing"
            << "" << int(Unchanged) << "removed";
        // The one row without an output image: with no pixel block there is nothing for the host
        // to write.
        QTest::newRow("no pixel block") << QStringList{"--omit", "rgb"} << 8 << "invert"
                                        << ""
                                        << "status=2 exit=255"
                                        << "IPC pixel block: __brisoltQuenvar_rgbInfo is missing"
                                        << "" << int(NoPixels) << "left";
        // The status stays at -1 because the program has no record to put one in. The reason is
        // looked for in the error output at the end of exchange().
        QTest::newRow("no parameter block") << QStringList{"--omit", "param"} << 8 << "invert"
                                            << ""
                                            << "status=-1 exit=255"
                                            << ""
                                            << "" << int(Unchanged) << "left";
        // The short timeout keeps the row quick, since the lock is never released and the wait has
        // to run out.
        QTest::newRow("parameter lock held by the host")
            << QStringList{"--hold-lock", "param"} << 8 << "invert"
            << "300"
            << "status=2 exit=255" << kHostTextLockTimeout << "" << int(Unchanged) << "left";
        QTest::newRow("pixel lock held by the host")
            << QStringList{"--hold-lock", "rgb"} << 8 << "invert"
            << "300"
            << "status=2 exit=255" << kHostTextLockTimeout << "" << int(Unchanged) << "left";
        // The same lock as two rows up, but its release ends the wait and the exchange goes
        // through as usual.
        QTest::newRow("parameter lock let go while the program waits")
            << QStringList{"--hold-lock", "param:mapped"} << 8 << "invert"
            << ""
            << "status=0 exit=0"
            << ""
            << "" << int(Inverted) << "removed";
        QTest::newRow("launch refused as a second instance")
            << QStringList() << 8 << "refuse"
            << ""
            << "status=2 exit=255" << kHostTextAlreadyRunning << "" << int(Unchanged) << "left";
        // A thrown text becomes the error with no prompt at all, while the thrown integer in the
        // next row raises the 2007 prompt.
        QTest::newRow("text raised while processing") << QStringList() << 8 << "throw-text"
                                                      << ""
                                                      << "status=2 exit=255"
                                                      << "ProcEngine Error"
                                                      << "" << int(Unchanged) << "removed";
        QTest::newRow("integer raised while processing")
            << QStringList() << 8 << "throw-code"
            << ""
            << "status=2 exit=255"
            << "unknown throw from GUI" << unknownPrompt << int(Unchanged) << "removed";
    }

    void exchange() {
        QFETCH(QStringList, args);
        QFETCH(int, bits);
        QFETCH(QString, window);
        QFETCH(QString, lockTimeoutMs);
        QFETCH(QString, last);
        QFETCH(QString, error);
        QFETCH(QString, prompt);
        QFETCH(int, pixels);
        QFETCH(QString, files);
        QMap<QString, QString> env;
        if (!lockTimeoutMs.isEmpty()) env.insert("ZRQ_IPC_LOCK_TIMEOUT_MS", lockTimeoutMs);
        const HostRun run = runHost(photoArgs(bits) + args, window, env);
        // This is the exit code of the host itself, which is 0 even in the failing rows. The
        // program's own code is part of `last`.
        QVERIFY2(run.hostExit == 0, qPrintable(run.err));
        QCOMPARE(run.last, last);
        QCOMPARE(run.lines.value("error"), error);
        // The empty case needs its own comparison because every string contains the empty one.
        if (prompt.isEmpty())
            QCOMPARE(run.prompts(), QString());
        else
            QVERIFY2(run.prompts().contains(prompt), qPrintable(run.prompts()));
        QCOMPARE(run.lines.value("files"), files);
        QVERIFY2(!run.lines.value("locks").contains(":1"), qPrintable(run.lines.value("locks")));
        // The remaining checks look at the returned image and what surrounds it, which this case
        // does not have.
        if (pixels == NoPixels) {
            QVERIFY(!QFileInfo::exists(fixture("out.png")));
            return;
        }
        QCOMPARE(run.lines.value("padding"), QStringLiteral("intact"));
        // The second argument is the default, so a run that prints no such line counts as intact.
        QCOMPARE(run.lines.value("record-unused", "intact"), QStringLiteral("intact"));
        // The guard is damaged in two ways, by the host's option or by the window's script. In the
        // other rows the exchange itself must leave it whole.
        const bool guardBroken = args.contains("--break-guard") || window == "overrun";
        QCOMPARE(run.lines.value("guard"), QString(guardBroken ? "broken" : "intact"));
        comparePixels(fixture(QStringLiteral("photo%1.png").arg(bits)), Pixels(pixels));
        // Only a successful run may bring back the changed value. The blank after the number
        // matters: "MAG:0" alone would match "MAG:0.75" too.
        if (last == "status=0 exit=0")
            QVERIFY2(run.lines.value("params").contains("MAG:0.75 "),
                     qPrintable(run.lines["params"]));
        else if (run.lines.contains("params"))
            QVERIFY2(run.lines.value("params").contains("MAG:0 "), qPrintable(run.lines["params"]));
        // Both words are needed, as "param" is also an argument of --hold-lock and --omit also
        // takes other blocks.
        if (args.contains("param") && args.contains("--omit"))
            QVERIFY2(run.err.contains("no parameter block from the host in "), qPrintable(run.err));
    }

    // `seen` is what the window reports having received, and `returned` is the start of the
    // parameters the host gets back, so both directions are covered.
    void windowGetsTheHostsImageAndParameters_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QString>("returned");
        // The value returns with 17 significant digits, enough to restore the same double, which
        // is why 0.4 reads 0.40000000000000002.
        QTest::newRow("record's parameters without a window")
            << QStringList{"--param", "MST=0.4", "--param", "DSS=25"}
            << "fake: window 9x6 type 1 noUI 1 MST 0.4 DSS 25"
            << "RMD:0 MST:0.40000000000000002 ";
        // The 0.9 in the record must have no effect in this mode: the window sees 0, and 20 for
        // DSS.
        QTest::newRow("mode 3 starts from the defaults")
            << QStringList{"--mode", "3", "--param", "MST=0.9"}
            << "fake: window 9x6 type 1 noUI 0 MST 0 DSS 20"
            << "RMD:0 MST:0 ";
        // A value that is not a number falls back to 0, and 99 is brought down to 35.
        QTest::newRow("parameters checked before use")
            << QStringList{"--param", "MST=nan", "--param", "DSS=99"}
            << "fake: window 9x6 type 1 noUI 1 MST 0 DSS 35"
            << "RMD:0 MST:0 ";
        // The photo on disk is still the 8-bit one. Only the samples in the block are 16-bit,
        // which the window sees as type 3 instead of 1.
        QTest::newRow("16-bit pixels") << QStringList{"--depth", "2", "--mode", "1"}
                                       << "fake: window 9x6 type 3 noUI 0 MST 0 DSS 20"
                                       << "RMD:0 MST:0 ";
    }

    void windowGetsTheHostsImageAndParameters() {
        QFETCH(QStringList, args);
        QFETCH(QString, seen);
        QFETCH(QString, returned);
        const HostRun run = runHost(photoArgs() + args, "invert");
        QCOMPARE(run.last, QStringLiteral("status=0 exit=0"));
        // The line feed pins the end of the line, so that a longer last number, such as 200 for
        // 20, does not pass.
        QVERIFY2(run.err.contains(seen + "\n"), qPrintable(run.err));
        // Only the leading fields are compared. Those after them are free to differ.
        QVERIFY2(run.lines.value("params").startsWith(returned), qPrintable(run.lines["params"]));
    }

    void sourceProfileFromTheHost_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("seen");
        const QString icc = fixture("profile.icc");
        // The content is no real profile. The rows depend only on how many bytes arrive.
        writeFile(icc, QByteArray(700, 'i'));
        QTest::newRow("no profile") << QStringList() << "fake: profile 0";
        QTest::newRow("the host's profile") << QStringList{"--icc", icc} << "fake: profile 700";
        // The size in the record decides, not the length of the block: 0 hides the 700 bytes and
        // 500 passes on a part. A size beyond the block is an error, tested in exchange().
        QTest::newRow("size 0 with a profile in the block")
            << QStringList{"--icc", icc, "--icc-size", "0"} << "fake: profile 0";
        QTest::newRow("part of the block")
            << QStringList{"--icc", icc, "--icc-size", "500"} << "fake: profile 500";
    }

    void sourceProfileFromTheHost() {
        QFETCH(QStringList, args);
        QFETCH(QString, seen);
        const HostRun run = runHost(photoArgs() + args, "invert");
        QCOMPARE(run.last, QStringLiteral("status=0 exit=0"));
        QVERIFY2(run.err.contains(seen + "\n"), qPrintable(run.err));
    }

    // Another program's file and links in the shared folders survive a run, as do the files the
    // links point at.
    void runLeavesOtherFilesAlone() {
        // The parent of the exchange folder, where other programs may keep files too.
        const QString root = QFileInfo(exchangeFolder()).path();
        const QString outside = fixture("outside");
        QDir().mkpath(outside);
        // Created ahead of the host, so the run finds a folder already in use by someone else.
        QDir().mkpath(exchangeFolder());
        writeFile(outside + "/target.txt", "target");
        writeFile(root + "/theirs.txt", "theirs");
        QVERIFY(QFile::link(outside + "/target.txt", root + "/link"));
        writeFile(exchangeFolder() + "/foreign.dat", "foreign");
        // The dangerous case for a clean-up: deleting recursively through this link would empty
        // the folder it points at.
        QVERIFY(QFile::link(outside, exchangeFolder() + "/folder-link"));
        const HostRun run = runHost(photoArgs(), "invert");
        QCOMPARE(run.last, QStringLiteral("status=0 exit=0"));
        // The exchange's own files must be gone even though foreign.dat and the link stay in the
        // folder.
        QCOMPARE(run.lines.value("files"), QStringLiteral("removed"));
        QCOMPARE(readFile(root + "/theirs.txt"), QByteArray("theirs"));
        // isSymLink() asks about the link itself, where exists() would follow it to the target.
        QVERIFY(QFileInfo(root + "/link").isSymLink());
        QCOMPARE(readFile(exchangeFolder() + "/foreign.dat"), QByteArray("foreign"));
        QVERIFY(QFileInfo(exchangeFolder() + "/folder-link").isSymLink());
        QCOMPARE(readFile(outside + "/target.txt"), QByteArray("target"));
        // The exact list also catches a file written into the folder through the link.
        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{"target.txt"});
    }

    // Each row has one thing wrong. The names a and b stand for no real files, as the arguments
    // are to be refused for their form.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no input") << QStringList{"--output", "x.png"};
        QTest::newRow("depth 3") << QStringList{"--input", "a", "--output", "b", "--depth", "3"};
        QTest::newRow("unknown option") << QStringList{"--input", "a", "--output", "b", "--x", "1"};
        QTest::newRow("unknown parameter")
            << QStringList{"--input", "a", "--output", "b", "--param", "XYZ=1"};
        QTest::newRow("parameter not a number")
            << QStringList{"--input", "a", "--output", "b", "--param", "MST=abc"};
        // The exchange rows hold the param and rgb locks. The profile block can be omitted but is
        // not accepted here.
        QTest::newRow("lock of the profile block")
            << QStringList{"--input", "a", "--output", "b", "--hold-lock", "icc"};
    }

    // Starts the host directly and without the fake program, because a refused command line never
    // gets as far as an exchange.
    void usageErrors() {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(binDir() + "/zrq_testhost", args);
        // False when the host could not be started as well as when it is still running after 30
        // seconds.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains(
            "usage: zrq_testhost --input PHOTO --output OUT.png"));
    }
};

// The include that follows has to stay: a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
ZRQ_TEST_MAIN(TestHostTest)
#include "testhost_test.moc"
