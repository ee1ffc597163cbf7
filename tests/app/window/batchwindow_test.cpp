// The window's batch command over a folder tree made here (JPEG, TIFF and PNG, 8 and 16 bits,
// grey, tiled, a corrupt file, nested folders and a link loop): the names written with
// and without sub-folders, in the source's format and depth, each output processed, the bad
// file skipped and counted, no source touched; refusals that change nothing; abort after a
// given file; the progress dialog while it runs; the window's image afterwards; the usage
// event; and one batch through the real engine.
#include "acl.h"
#include "batchfixtures.h"
#include "batchprogressdialog.h"
#include "fakeengine.h"
#include "imagefixtures.h"
#include "imagememory.h"
#include "localhttpserver.h"
#include "mixpanel.h"
#include "mymainwindow.h"
#include "prompts.h"
#include "windowfixture.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QToolButton>

#include <OpenImageIO/imageio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

using namespace zrqtest;

namespace {

QString root() {
    return environment().root();
}

struct Picture {
    std::string format;
    int channels = 0;
    int bytesPerSample = 0;
    std::vector<float> samples;
};

Picture readPicture(const QString& path) {
    Picture p;
    auto in = OIIO::ImageInput::open(path.toStdString());
    if (!in) return p;
    const OIIO::ImageSpec& spec = in->spec();
    p.format = in->format_name();
    p.channels = spec.nchannels;
    p.bytesPerSample = int(spec.format.size());
    p.samples.resize(size_t(spec.width) * spec.height * spec.nchannels);
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, p.samples.data());
    return p;
}

// A gradient in the file's units, so that every file of the tree has content of its own.
std::vector<double> gradient(int w, int h, int n, double full, int seed) {
    std::vector<double> v(size_t(w) * h * n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c)
                v[(size_t(y) * w + x) * n + c] =
                    full * (20 + (x * 3 + y * 5 + c * 40 + seed * 7) % 200) / 255.0;
    return v;
}

QString writeTreeImage(const QString& relative, int n, OIIO::TypeDesc type, int seed,
                       int tile = 0) {
    QDir().mkpath(QFileInfo(fixturePath(relative)).absolutePath());
    const double full = type == OIIO::TypeDesc::UINT16 ? 65535.0 : 255.0;
    return writeImage(relative, 40, 30, n, type, gradient(40, 30, n, full, seed), {}, tile);
}

// The source tree; the names its readable images have.
QStringList makeSourceTree() {
    using OIIO::TypeDesc;
    writeTreeImage("src/p8.png", 3, TypeDesc::UINT8, 1);
    writeTreeImage("src/p16.png", 3, TypeDesc::UINT16, 2);
    writeTreeImage("src/t8.tif", 3, TypeDesc::UINT8, 3);
    writeTreeImage("src/t16.TIF", 3, TypeDesc::UINT16, 4);
    writeTreeImage("src/j.jpg", 3, TypeDesc::UINT8, 5);
    writeTreeImage("src/grey.png", 1, TypeDesc::UINT8, 6);
    writeTreeImage("src/tiled.tif", 3, TypeDesc::UINT8, 7, 16);
    makeFile(root(), "src/broken.jpg", QByteArray("\xff\xd8\xff\xe0") + " not a picture");
    writeDeclaredSize("src/huge.tif", 65000, 65000); // refused from its header
    makeLink(root(), "src/loop", root() + "/src");
    writeTreeImage("src/nested/n.jpeg", 3, TypeDesc::UINT8, 8);
    writeTreeImage("src/nested/deeper/d.tiff", 3, TypeDesc::UINT16, 9);
    return {"p8.png", "p16.png", "t8.tif", "t16.TIF", "j.jpg", "grey.png", "tiled.tif"};
}

void storeBatchSettings(const QString& source, const QString& destination, bool include, bool keep,
                        const QStringList& rules = {"0", "14", "14", "14", "14"},
                        bool hide = false) {
    QSettings s;
    s.setValue("Batch/SourceFolder", source);
    s.setValue("Batch/DestinationFolder", destination);
    s.setValue("Batch/IncludeSubFolders", include);
    s.setValue("Batch/KeepFolderStructure", keep);
    s.setValue("Batch/FileNamingRules", rules);
    s.setValue("Batch/HideWindowWhileBatching", hide);
}

// The test's folder without the program's own (settings, caches, captured output).
QMap<QString, QByteArray> userFiles() {
    static const QStringList own{"config", "data", "cache", "run", "tmp", "home", "stderr.txt"};
    QMap<QString, QByteArray> files = fileTree(root());
    for (auto it = files.begin(); it != files.end();)
        it = own.contains(it.key().section('/', 0, 0)) ? files.erase(it) : std::next(it);
    return files;
}

QStringList messagesAsked() {
    QStringList texts;
    for (const PromptRequest& r : Prompts::history())
        if (r.kind == PromptKind::Message) texts << r.title + " | " + r.text;
    return texts;
}

} // namespace

class BatchWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProcessBinding> binding;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MyMainWindow> w;
    QString photo;

    void openWindow(int mode = 0) {
        openTestWindow(w, photo, mode);
        if (QTest::currentTestFailed()) return;
        piParam p = w->params;
        p.MST = 0.5;
        w->setParameters(p);
        // The preview of the opened image has run; nothing is left to save.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        w->unsavedResult = false;
        Prompts::clearHistory();
    }

    // Clicks Abort while file k is being processed.
    void abortDuringFile(int k) {
        engine->duringNoiseReduction = [this, k] {
            BatchProgressDialog* d = w->batchProgressDialog;
            if (d && d->completed() == k - 1)
                d->abortToolButton()->click();
            else
                abortDuringFile(k);
        };
    }

private slots:
    void initTestCase() {
        // Events are kept or sent only with a token.
        qputenv("ZRQ_ANALYTICS_TOKEN", "batch-test");
        binding = std::make_unique<ProcessBinding>();
    }
    void cleanupTestCase() { binding.reset(); }
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
        QSettings().clear();
        engine = std::make_unique<FakeEngine>(*gImProc);
        engine->addToSamples = 1285; // +10 in 8 bits: each output shows it was processed
        QVERIFY(QDir().mkpath(root() + "/dst")); // a batch writes into an existing folder
    }
    void cleanup() {
        w.reset();
        engine.reset();
        QFile::remove(root() + "/src/loop");
        QDir(root() + "/src").removeRecursively();
        QDir(root() + "/dst").removeRecursively();
    }

    // Each readable image gets one output of its name, format, depth and channels, processed;
    // the corrupt file and the one too large for the memory are skipped and counted; the sources
    // stay as they were.
    void writesEveryImageOnce_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QStringList>("nested"); // outputs besides the top folder's
        QTest::addColumn<int>("counted");
        QTest::newRow("source folder only") << false << false << QStringList{} << 9;
        QTest::newRow("sub-folders into one destination")
            << true << false << QStringList{"d.tiff", "n.jpeg"} << 11;
        QTest::newRow("sub-folders mirrored")
            << true << true << QStringList{"nested/deeper/d.tiff", "nested/n.jpeg"} << 11;
    }

    void writesEveryImageOnce() {
        QFETCH(bool, include);
        QFETCH(bool, keep);
        QFETCH(QStringList, nested);
        QFETCH(int, counted);
        QStringList expected = makeSourceTree() + nested;
        expected.sort();
        const auto sources = fileTree(root() + "/src");
        storeBatchSettings(root() + "/src", root() + "/dst", include, keep);
        openWindow();
        w->unsavedResult = true; // a batch asks nothing about the window's own image
        const int held = w->analytics->heldEventCount();
        Prompts::pushAnswer("Ok");
        setMemoryFiguresQuery([] { return MemoryFigures{uint64_t(16) << 30, 0}; });
        StderrCapture err;
        w->batchProcess();
        const QByteArray said = err.take();
        setMemoryFiguresQuery({});
        QCOMPARE(filesBelow(root() + "/dst"), expected);
        QCOMPARE(fileTree(root() + "/src"), sources);
        QCOMPARE(w->batchFileCount, counted);
        QCOMPARE(w->batchDoneCount, expected.size());
        QCOMPARE(w->batchFailedCount, 2);
        QVERIFY2(said.contains("huge.tif: it is too large for this computer's memory: 65000 x "
                               "65000 pixels need "),
                 said.constData());
        QVERIFY(!w->batchAborted);
        // The end names the skipped files and why.
        QCOMPARE(messagesAsked(),
                 QStringList{QString("Brisolt Quenvar 6 - Batch Processing | %1 of %2 files "
                                     "processed; 2 skipped:")
                                 .arg(expected.size())
                                 .arg(counted)});
        const QString skipped = Prompts::history().last().informative;
        QVERIFY2(skipped.contains("broken.jpg: the file is damaged or incomplete"),
                 qPrintable(skipped));
        QVERIFY2(skipped.contains("huge.tif: it is too large for this computer's memory: 65000 x "
                                  "65000 pixels need "),
                 qPrintable(skipped));
        for (const QString& output : expected) {
            const QString source = root() + "/src/" +
                                   (output.endsWith("d.tiff")   ? "nested/deeper/d.tiff"
                                    : output.endsWith("n.jpeg") ? "nested/n.jpeg"
                                                                : output);
            const Picture in = readPicture(source);
            const Picture out = readPicture(root() + "/dst/" + output);
            QCOMPARE(out.format, in.format);
            QCOMPARE(out.bytesPerSample, in.bytesPerSample);
            QCOMPARE(out.channels, in.channels);
            QCOMPARE(out.samples.size(), in.samples.size());
            double difference = 0;
            for (size_t i = 0; i < in.samples.size(); ++i)
                difference += std::abs(out.samples[i] - in.samples[i]);
            QVERIFY2(difference / in.samples.size() > 0.02, qPrintable(output));
        }
        QCOMPARE(w->analytics->heldEventCount(), held + 1);
    }

    // Afterwards the window holds the image it held, with its path, information and
    // parameters, so a Save or OK writes that file and never the batch's last source.
    void windowHoldsItsImageAfterwards_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("anyRead");
        QTest::newRow("standalone") << 0 << true;
        QTest::newRow("started with a file") << 2 << true;
        QTest::newRow("nothing could be read") << 0 << false;
    }

    void windowHoldsItsImageAfterwards() {
        QFETCH(int, mode);
        QFETCH(bool, anyRead);
        if (anyRead)
            makeSourceTree();
        else
            makeFile(root(), "src/broken.jpg", "not a picture");
        const auto sources = fileTree(root() + "/src");
        storeBatchSettings(root() + "/src", root() + "/dst", false, false);
        openWindow(mode);
        const QString information = w->informationText();
        const QByteArray before = fileTree(root()).value("photo.png");
        Prompts::pushAnswer("Ok");
        w->batchProcess();
        QCOMPARE(w->filePath, photo);
        QCOMPARE(w->width, 48);
        QCOMPARE(w->height, 32);
        QCOMPARE(w->informationText(), information);
        QCOMPARE(w->params.MST, 0.5);
        QVERIFY(!w->batching);
        QVERIFY(!w->batchFileBar);
        QVERIFY(!w->batchProgressDialog);
        if (mode == 2) {
            w->okButtonWidget()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        } else {
            w->save();
        }
        QVERIFY(fileTree(root()).value("photo.png") != before);
        QCOMPARE(fileTree(root() + "/src"), sources);
    }

    // Nothing runs and nothing on disk changes; the reason is told (or the set-up dialog was
    // left). The window keeps its image.
    void refusals_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("message"); // "" = none
        const QString r = root();
        const QStringList name{"0", "14", "14", "14", "14"};
        const QString batch = "Brisolt Quenvar 6 - Batch Processing | ";
        QTest::newRow("parameters at their defaults")
            << r + "/src" << r + "/dst" << name << QStringList{"defaults"}
            << "Batch Processing - Parameters Not Set | Please set the Noise Reduction "
               "parameters (either \nthrough selecting a preset or adjusting sliders).";
        QTest::newRow("set-up cancelled")
            << r + "/src" << r + "/dst" << name << QStringList{"Cancel"} << "";
        QTest::newRow("empty source") << "" << r + "/dst" << name << QStringList{"Ok"}
                                      << batch + "Please choose a source folder.";
        QTest::newRow("empty destination")
            << r + "/src"
            << "" << name << QStringList{"Ok"} << batch + "Please choose a destination folder.";
        QTest::newRow("missing source") << r + "/nosuch" << r + "/dst" << name << QStringList{"Ok"}
                                        << batch + "Folder, " + r + "/nosuch, does not exist!";
        QTest::newRow("missing destination")
            << r + "/src" << r + "/nosuch" << name << QStringList{"Ok"}
            << batch + "Folder, " + r + "/nosuch, does not exist!";
        QTest::newRow("destination under a file")
            << r + "/src" << r + "/photo.png/out" << name << QStringList{"Ok"}
            << batch + "Folder, " + r + "/photo.png/out, does not exist!";
        QTest::newRow("every file one name")
            << r + "/src" << r + "/dst" << QStringList{"7", "14", "9", "14", "14"}
            << QStringList{"Ok"}
            << batch + "The file naming rules give every file the same name.\nPlease include a "
                       "document name or a serial number.";
    }

    void refusals() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QStringList, rules);
        QFETCH(QStringList, answers);
        QFETCH(QString, message);
        makeSourceTree();
        storeBatchSettings(source, destination, true, true, rules);
        openWindow();
        if (answers.first() == "defaults") {
            w->setParameters(piParam::defaults());
            answers.removeFirst();
        }
        for (const QString& a : answers) Prompts::pushAnswer(a);
        const auto before = userFiles();
        const int held = w->analytics->heldEventCount();
        const size_t calls = engine->noiseCalls.size();
        w->batchProcess();
        QCOMPARE(messagesAsked(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(userFiles(), before);
        QCOMPARE(engine->noiseCalls.size(), calls);
        QCOMPARE(w->analytics->heldEventCount(), held);
        QCOMPARE(w->filePath, photo);
        QVERIFY(!w->batching);
    }

    // Abort while file k is processed: that file is finished and written, no other is opened,
    // the dialog closes and the window comes back; the event is still sent.
    void abortAfterFileK_data() {
        QTest::addColumn<int>("k");
        QTest::newRow("during the first file") << 1;
        QTest::newRow("during the third file") << 3;
    }

    void abortAfterFileK() {
        QFETCH(int, k);
        makeSourceTree();
        storeBatchSettings(root() + "/src", root() + "/dst", true, true,
                           {"0", "7", "5", "14", "14"});
        openWindow();
        const int held = w->analytics->heldEventCount();
        abortDuringFile(k);
        Prompts::pushAnswer("Ok");
        w->batchProcess();
        QStringList outputs = filesBelow(root() + "/dst");
        QCOMPARE(outputs.size(), k);
        QVERIFY(w->batchAborted);
        QCOMPARE(w->batchDoneCount, k);
        QCOMPARE(w->analytics->heldEventCount(), held + 1);
        QCOMPARE(w->filePath, photo);
        // Serial numbers 001 to k, whichever files the file system listed first.
        for (int n = 1; n <= k; ++n)
            QVERIFY(
                !outputs.filter(QStringLiteral("_%1.").arg(n, 3, 10, QLatin1Char('0'))).isEmpty());
    }

    // While the batch runs: the progress dialog is up and modal, its file bar is the one the
    // window drives, the window's header is empty and, with the option, the window is
    // minimised; afterwards all of it is undone.
    void whileRunning_data() {
        QTest::addColumn<bool>("hide");
        QTest::newRow("window shown") << false;
        QTest::newRow("window hidden while batching") << true;
    }

    void whileRunning() {
        QFETCH(bool, hide);
        makeFile(root(), "src/broken.jpg", "not a picture");
        writeTreeImage("src/p8.png", 3, OIIO::TypeDesc::UINT8, 1);
        storeBatchSettings(root() + "/src", root() + "/dst", false, false,
                           {"0", "14", "14", "14", "14"}, hide);
        openWindow();
        struct Seen {
            bool running = false, shown = false, modal = false, ownParent = false,
                 minimised = false, sameBar = false, closeRefused = false;
            int barMaximum = 0;
            QString header, file, counts;
        } seen;
        // Looks at the full-size run of the batch's file, not at a preview of the window's
        // image still due when the batch starts.
        std::function<void()> look = [&] {
            BatchProgressDialog* d = w->batchProgressDialog;
            if (!d || d->fileText() == QLatin1String("Processing ... ")) {
                engine->duringNoiseReduction = look;
                return;
            }
            seen.running = w->batching;
            seen.shown = d->isVisible();
            seen.modal = d->isModal();
            seen.ownParent = d->parentWidget() == w.get();
            seen.minimised = w->windowState() & Qt::WindowMinimized;
            seen.sameBar = w->batchFileBar == d->fileBar;
            seen.barMaximum = d->fileBar->maximum();
            seen.header = w->informationText();
            seen.file = d->fileText();
            seen.counts = d->completedText();
            // Closing the window would take the batch's image from under it.
            seen.closeRefused = !w->close() && w->isVisible();
        };
        engine->duringNoiseReduction = look;
        const QString information = w->informationText();
        Prompts::pushAnswer("Ok");
        w->batchProcess();
        QVERIFY(seen.running);
        QVERIFY(seen.shown);
        QVERIFY(seen.modal);
        QCOMPARE(seen.ownParent, !hide);
        QCOMPARE(seen.minimised, hide);
        QVERIFY(seen.sameBar);
        QCOMPARE(seen.barMaximum, 100000);
        QCOMPARE(seen.header, QString());
        QCOMPARE(seen.file, QStringLiteral("Processing p8.png ..."));
        QCOMPARE(seen.counts, QStringLiteral("0/2 Completed. "));
        QVERIFY(seen.closeRefused);
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        QCOMPARE(w->informationText(), information);
        for (QWidget* widget : QApplication::allWidgets())
            QVERIFY(!qobject_cast<BatchProgressDialog*>(widget));
        QCOMPARE(filesBelow(root() + "/dst"), QStringList{"p8.png"});
    }

    // A batch asked for while the engine works on the current image does not start.
    void refusedWhileTheEngineRuns() {
        writeTreeImage("src/p8.png", 3, OIIO::TypeDesc::UINT8, 1);
        storeBatchSettings(root() + "/src", root() + "/dst", false, false);
        openWindow();
        Prompts::pushAnswer("Ok");
        engine->duringNoiseReduction = [this] { w->batchProcess(); };
        QCOMPARE(w->processFullImage(), 1);
        QVERIFY(Prompts::history().isEmpty());
        QVERIFY(filesBelow(root() + "/dst").isEmpty());
        Prompts::clearAnswers();
    }

    // With "STARTUP_MODE" 1 each file is processed with strengths made from its own noise
    // estimate; with 0 every file gets the first file's.
    void parametersAcrossFiles_data() {
        QTest::addColumn<int>("startupMode");
        QTest::addColumn<double>("ratio"); // second file's luma level over the first's
        QTest::newRow("relative to each file") << 1 << (0.03 + 0.0001) / (0.02 + 0.0001);
        QTest::newRow("absolute") << 0 << 1.0;
    }

    void parametersAcrossFiles() {
        QFETCH(int, startupMode);
        QFETCH(double, ratio);
        QSettings().setValue("STARTUP_MODE", startupMode);
        writeTreeImage("src/a.png", 3, OIIO::TypeDesc::UINT8, 1);
        writeTreeImage("src/b.png", 3, OIIO::TypeDesc::UINT8, 2);
        storeBatchSettings(root() + "/src", root() + "/dst", false, false);
        openWindow();
        engine->estimates = {NoiseParams{0.02f, 0.03f, 0.025f, 0.015f, 0.01f, 0.3f},
                             NoiseParams{0.03f, 0.03f, 0.025f, 0.015f, 0.01f, 0.3f}};
        const size_t first = engine->noiseCalls.size();
        Prompts::pushAnswer("Ok");
        w->batchProcess();
        QVector<float> levels; // of the batch files' full-size runs
        for (size_t i = first; i < engine->noiseCalls.size(); ++i)
            if (engine->noiseCalls[i].width == 40 && engine->noiseCalls[i].height == 30)
                levels << engine->noiseCalls[i].levels.lumaLevel;
        QCOMPARE(levels.size(), 2);
        QCOMPARE(levels[0], 0.5f * 0.15f);
        QVERIFY2(std::abs(levels[1] / levels[0] - ratio) < 1e-3,
                 qPrintable(QString::number(levels[1] / levels[0])));
        // The window's own parameters are back as they were.
        QCOMPARE(w->params.RMD, 0);
        QCOMPARE(w->params.MST, 0.5);
    }

    // The "Batch" event reaches the service with the counted total and how long the batch
    // took, once the user has been offered the choice; without consent nothing is sent.
    // Outputs in a destination whose default access list keeps others out get what the list
    // gives, as any file made there: others may not read them, whatever the umask.
    void outputsGetWhatTheirFolderGives() {
        ZRQ_REQUIRE_ACL(setDefaultAcl(root() + "/dst", "u::rwx,g::r-x,o::---"));
        writeTreeImage("src/p8.png", 3, OIIO::TypeDesc::UINT8, 1);
        writeTreeImage("src/j.jpg", 3, OIIO::TypeDesc::UINT8, 5);
        storeBatchSettings(root() + "/src", root() + "/dst", false, false);
        openWindow();
        Prompts::pushAnswer("Ok");
        const mode_t old = ::umask(0);
        w->batchProcess();
        ::umask(old);
        QCOMPARE(filesBelow(root() + "/dst"), QStringList({"j.jpg", "p8.png"}));
        for (const char* name : {"j.jpg", "p8.png"}) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(root() + "/dst/" + name).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0640));
        }
    }

    void batchEvent_data() {
        QTest::addColumn<bool>("consent");
        QTest::newRow("allowed") << true;
        QTest::newRow("not allowed") << false;
    }

    void batchEvent() {
        QFETCH(bool, consent);
        LocalHttpServer server;
        QVERIFY(server.isListening());
        qputenv("ZRQ_ANALYTICS_URL", server.url().toEncoded());
        QSettings().setValue("ALLOW_COLLECT_USAGE_DATA", consent);
        makeFile(root(), "src/broken.jpg", "not a picture");
        writeTreeImage("src/p8.png", 3, OIIO::TypeDesc::UINT8, 1);
        storeBatchSettings(root() + "/src", root() + "/dst", false, false);
        openWindow();
        Prompts::pushAnswer("Ok");
        w->batchProcess();
        w->analytics->openGate();
        if (consent) QVERIFY(server.waitForRequests(3));
        QTest::qWait(200); // nothing more comes
        QStringList events;
        QJsonObject batch;
        for (const QByteArray& line : server.requestLines()) {
            const QJsonObject event =
                QJsonDocument::fromJson(decodeTrackRequest(line).json).object();
            events << event.value("event").toString();
            if (events.last() == "Batch") batch = event.value("properties").toObject();
        }
        events.sort();
        qputenv("ZRQ_ANALYTICS_URL", "http://127.0.0.1:1/");
        QCOMPARE(filesBelow(root() + "/dst"), QStringList{"p8.png"});
        // The window's own image coming back is no new load.
        QCOMPARE(events,
                 consent ? QStringList({"Batch", "appStarted", "imageLoaded"}) : QStringList());
        if (!consent) return;
        QCOMPARE(batch.value("TotalFiles").toInt(), 2);
        QCOMPARE(batch.value("name").toString(), QStringLiteral("BrisoltQuenvar"));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$")
                    .match(batch.value("ElapsedTime").toString())
                    .hasMatch());
    }

    // Through the real engine: the output of a noisy flat picture is smoother than its source.
    void realEngineReducesNoise() {
        engine.reset();
        const int side = 256;
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 12.0);
        std::vector<double> values(size_t(side) * side * 3);
        for (double& v : values) v = std::clamp(128.0 + noise(random), 0.0, 255.0);
        QDir().mkpath(root() + "/src");
        writeImage("src/noisy.png", side, side, 3, OIIO::TypeDesc::UINT8, values);
        storeBatchSettings(root() + "/src", root() + "/dst", false, false);
        openWindow();
        piParam p = w->params;
        p.MST = 1.0;
        w->setParameters(p);
        Prompts::pushAnswer("Ok");
        w->batchProcess();
        QCOMPARE(w->batchDoneCount, 1);
        const auto spread = [](const Picture& pic) {
            double sum = 0, squares = 0;
            for (float s : pic.samples) {
                sum += s;
                squares += double(s) * s;
            }
            const double n = double(pic.samples.size());
            return std::sqrt(squares / n - (sum / n) * (sum / n));
        };
        const double before = spread(readPicture(root() + "/src/noisy.png"));
        const double after = spread(readPicture(root() + "/dst/noisy.png"));
        QVERIFY2(after < 0.7 * before, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
    }
};

ZRQ_TEST_MAIN(BatchWindowTest)
#include "batchwindow_test.moc"
