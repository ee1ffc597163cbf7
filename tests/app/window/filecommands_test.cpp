// The window's file commands: Save and Save As with their options, the in-place save of a run
// started with a file, the close question's Yes, failures reported and never destroying the
// original, a save asked for while processing, and the recent files.
#include "fakeengine.h"
#include "filecommit.h"
#include "filenames.h"
#include "imagefixtures.h"
#include "imagememory.h"
#include "mymainwindow.h"
#include "prompts.h"
#include "smalldisk.h"
#include "windowfixture.h"
#include "zrqtest.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QToolButton>

#include <OpenImageIO/imageio.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

using namespace zrqtest;

namespace {

std::vector<uint8_t> readPixels(const QString& path, int* channels = nullptr) {
    std::vector<uint8_t> px;
    auto in = OIIO::ImageInput::open(path.toStdString());
    if (!in) return px;
    px.resize(size_t(in->spec().width) * in->spec().height * 3);
    in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, px.data());
    if (channels) *channels = in->spec().nchannels;
    return px;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool asked(const QString& text) {
    for (const PromptRequest& r : Prompts::history())
        if (r.text == text) return true;
    return false;
}

constexpr uid_t kNobody = 65534;

bool giveTo(const QString& path, uid_t owner, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), owner, owner) == 0 && ::chmod(name.constData(), mode) == 0;
}

} // namespace

class FileCommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProcessBinding> binding;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MyMainWindow> w;
    QString photo;

    void openWindow(int mode = 0) {
        openTestWindow(w, photo, mode);
        if (QTest::currentTestFailed()) return;
        Prompts::clearHistory();
    }

private slots:
    void initTestCase() { binding = std::make_unique<ProcessBinding>(); }
    void cleanupTestCase() { binding.reset(); }
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
        QSettings().clear();
        engine = std::make_unique<FakeEngine>(*gImProc);
        engine->addToSamples = 1285; // +10 in 8 bits: the saved file shows it was processed
    }
    void cleanup() {
        w.reset();
        engine.reset();
    }

    // Save As suggests "<folder>/<base name>-Edit", runs the format's dialog and writes the
    // processed image; the opened file stays as it was.
    void saveAsWritesTheProcessedImage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channels");
        QTest::newRow("JPEG through its dialog") << "out.jpg" << 3;
        QTest::newRow("TIFF, upper-case suffix") << "out.TIF" << 3;
        QTest::newRow("PNG") << "out.png" << 3;
    }

    void saveAsWritesTheProcessedImage() {
        QFETCH(QString, name);
        QFETCH(int, channels);
        openWindow();
        const QByteArray original = fileBytes(photo);
        const QString target = environment().root() + "/saved/" + name;
        QDir().mkpath(environment().root() + "/saved");
        Prompts::pushAnswer(target);
        QVERIFY(w->saveAs());
        QCOMPARE(Prompts::history()[0].directory, environment().root() + "/photo-Edit");
        QCOMPARE(Prompts::history()[1].kind, PromptKind::Dialog);
        int written = 0;
        const std::vector<uint8_t> out = readPixels(target, &written);
        QCOMPARE(written, channels);
        const std::vector<uint8_t> in = readPixels(photo);
        QVERIFY(std::abs(int(out[0]) - (int(in[0]) + 10)) <= 3);
        QCOMPARE(fileBytes(photo), original);
        QVERIFY(!w->unsavedResult);
        QCOMPARE(QSettings().value("SaveToFolder").toString(), environment().root() + "/saved");
    }

    void saveAsNamesTheFormat_data() {
        QTest::addColumn<QString>("typed");  // relative to the test folder
        QTest::addColumn<QString>("chosen"); // the file type picked in the dialog
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("the proposed name") << "photo-Edit"
                                           << ""
                                           << "photo-Edit.jpg"
                                           << "JPEG Options";
        QTest::newRow("typed without extension, PNG chosen") << "mine"
                                                             << "Images(*.png)"
                                                             << "mine.png"
                                                             << "PNG Options";
        QTest::newRow("a dot that is no extension") << "photo.final"
                                                    << ""
                                                    << "photo.final.jpg"
                                                    << "JPEG Options";
    }

    // The file dialog adds no extension here: a name without one gets the chosen type's (the
    // first type's when none was chosen) before its options are asked and anything runs.
    void saveAsNamesTheFormat() {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QString, dialog);
        openWindow();
        const QString folder = environment().root();
        // A user at the dialogs: the picker answers with its chosen type, option dialogs OK.
        const QByteArray mode = qgetenv("ZRQ_PROMPTS");
        qunsetenv("ZRQ_PROMPTS");
        QStringList titles;
        Prompts::setBackend([&](const PromptRequest& r) -> PromptAnswer {
            titles << r.title;
            if (r.kind == PromptKind::SaveFile) return {"Ok", folder + "/" + typed, chosen};
            return {r.kind == PromptKind::Dialog ? QString("Ok") : r.defaultCode};
        });
        const bool saved = w->saveAs();
        Prompts::setBackend(nullptr);
        qputenv("ZRQ_PROMPTS", mode);
        QVERIFY(saved);
        QCOMPARE(titles, QStringList({"Save File", dialog}));
        QVERIFY(QFileInfo(folder + "/" + written).isFile());
        QVERIFY(!QFile::exists(folder + "/" + typed) || typed == written);
        auto in = OIIO::ImageInput::open((folder + "/" + written).toStdString());
        QVERIFY(in);
        QCOMPARE(QString::fromStdString(in->format_name()),
                 written.endsWith(".png") ? QString("png") : QString("jpeg"));
    }

    // A folder that is not there fails before the processing, with the reason.
    void saveAsIntoAMissingFolder() {
        openWindow();
        const size_t calls = engine->noiseCalls.size();
        Prompts::pushAnswer(environment().root() + "/gone/out.jpg");
        QVERIFY(!w->saveAs());
        QCOMPARE(engine->noiseCalls.size(), calls);
        QVERIFY(asked("Save Image Failed!"));
        QVERIFY(Prompts::history().last().informative.contains("does not exist"));
        QVERIFY(w->unsavedResult);
    }

    void cancelledSaveAsWritesNothing_data() {
        QTest::addColumn<QString>("answer"); // to the file picker, then to the option dialog
        QTest::newRow("file picker cancelled") << "";
        QTest::newRow("option dialog cancelled") << "Cancel";
    }

    void cancelledSaveAsWritesNothing() {
        QFETCH(QString, answer);
        openWindow();
        const QString target = environment().root() + "/out.jpg";
        if (!answer.isEmpty()) {
            Prompts::pushAnswer(target);
            Prompts::pushAnswer(answer);
        }
        QVERIFY(!w->saveAs());
        QVERIFY(!QFile::exists(target));
        QVERIFY(w->unsavedResult);
    }

    // A failed write is reported, changes nothing on disk and keeps the unsaved mark.
    void failedSaveIsReported() {
        openWindow();
        QFile blocker(environment().root() + "/notAFolder");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Prompts::pushAnswer(environment().root() + "/notAFolder/out.png");
        QVERIFY(!w->saveAs());
        QVERIFY(asked("Save Image Failed!"));
        QVERIFY(w->unsavedResult);
        QCOMPARE(QFileInfo(environment().root() + "/notAFolder").size(), 0);
    }

    void failedProcessingSavesNothing() {
        openWindow();
        engine->noiseResults = {-600};
        const QString target = environment().root() + "/out.png";
        Prompts::pushAnswer(target);
        QVERIFY(!w->saveAs());
        QVERIFY(asked("Processing error encountered."));
        QVERIFY(!QFile::exists(target));
        QVERIFY(w->unsavedResult);
    }

    // Save writes over the opened file from the source each time: two saves process once each,
    // never the processed pixels again.
    void saveTwiceProcessesTheOriginal() {
        openWindow();
        const std::vector<uint8_t> in = readPixels(photo);
        w->save();
        const std::vector<uint8_t> first = readPixels(photo);
        w->save();
        const std::vector<uint8_t> second = readPixels(photo);
        QCOMPARE(int(first[0]), int(in[0]) + 10);
        QVERIFY(first == second);
    }

    void saveAskedWhileProcessingIsRefused() {
        openWindow();
        const QByteArray original = fileBytes(photo);
        engine->duringNoiseReduction = [this] {
            w->save();
            Prompts::pushAnswer(environment().root() + "/during.png");
            w->saveAs();
        };
        const size_t before = engine->noiseCalls.size();
        QCOMPARE(w->processFullImage(), 1);
        QCOMPARE(engine->noiseCalls.size(), before + 1);
        QCOMPARE(fileBytes(photo), original);
        QVERIFY(!QFile::exists(environment().root() + "/during.png"));
    }

    // A command given while a preview is made (its engine call pumps events) is carried out once
    // the preview is done, not refused without a word; given twice meanwhile, it runs once.
    void commandsGivenWhileAPreviewRuns_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("prompts"); // asked once the command runs (once, not twice)
        const QString target = environment().root() + "/during.png";
        const QString second = environment().root() + "/second.png";
        QTest::newRow("OK of a run started with a file") << 2 << "OK" << QStringList() << 0;
        QTest::newRow("Save As") << 0 << "Save As" << QStringList{target} << 2;
        QTest::newRow("Save") << 0 << "Save" << QStringList() << 0;
        QTest::newRow("Open") << 0 << "Open" << QStringList{"No", second} << 2;
        QTest::newRow("a recent file") << 0 << "recent" << QStringList{"No"} << 1;
    }

    void commandsGivenWhileAPreviewRuns() {
        QFETCH(int, mode);
        QFETCH(QString, command);
        QFETCH(QStringList, answers);
        QFETCH(int, prompts);
        openWindow(mode);
        if (QTest::currentTestFailed()) return;
        const QByteArray original = fileBytes(photo);
        const QString second = writeTestPhoto("second.png", 30, 20);
        if (command == "recent") {
            QVERIFY(w->openImage(second));
            QVERIFY(w->openImage(photo));
        }
        bool given = false;
        engine->duringNoiseReduction = [&] {
            for (int twice = 0; twice < 2; ++twice) {
                if (command == "OK")
                    w->okButtonWidget()->click();
                else if (command == "Save As")
                    w->saveAs();
                else if (command == "Save")
                    w->save();
                else if (command == "Open")
                    w->open();
                else
                    w->recentFileAction(1)->trigger();
            }
            given = true;
        };
        for (const QString& a : answers) Prompts::pushAnswer(a);
        Prompts::clearHistory();
        w->imageDataObject()->doProc(&w->params);
        QVERIFY(given);
        if (command == "OK") {
            QTRY_VERIFY(fileBytes(photo) != original);
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        } else if (command == "Save As") {
            QTRY_VERIFY(QFile::exists(answers[0]));
        } else if (command == "Save") {
            QTRY_VERIFY(fileBytes(photo) != original);
        } else {
            QTRY_COMPARE(w->filePath, second);
        }
        QCOMPARE(Prompts::history().size(), prompts);
    }

    // OK of a run started with a file writes over it and closes; a failure says so and keeps
    // the window (and the file) as they were.
    void okWithACommandLineFile_data() {
        QTest::addColumn<int>("engineResult");
        QTest::addColumn<bool>("written");
        QTest::newRow("processed and written") << 1 << true;
        QTest::newRow("processing failed") << -600 << false;
    }

    void okWithACommandLineFile() {
        QFETCH(int, engineResult);
        QFETCH(bool, written);
        openWindow(2);
        const QByteArray original = fileBytes(photo);
        engine->noiseResults = {engineResult};
        w->okButtonWidget()->click();
        if (written) {
            QVERIFY(fileBytes(photo) != original);
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        } else {
            QCOMPARE(fileBytes(photo), original);
            QVERIFY(asked("Processing error encountered."));
            QTest::qWait(1300);
            QVERIFY(w->isVisible());
        }
    }

    // Save and OK write over the opened photo only while its name still holds the file that was
    // opened. The photo's folder is another user's, who puts a link to a root-only file (or a
    // file of their own) in the photo's place once the window shows it: nothing is written, and
    // the box says why. A Save As over the photo leaves it the photo a later Save writes.
    void savesOverTheOpenedPhotoOnly_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("change"); // by the folder's owner, after the photo was opened
        QTest::newRow("OK after a link took the photo's place") << "OK"
                                                                << "link";
        QTest::newRow("Save after a link took the photo's place") << "Save"
                                                                  << "link";
        QTest::newRow("OK after another file took the photo's place") << "OK"
                                                                      << "file";
        QTest::newRow("Save after a Save As over the photo") << "Save"
                                                             << "saved as";
    }

    void savesOverTheOpenedPhotoOnly() {
        QFETCH(QString, command);
        QFETCH(QString, change);
        if (::geteuid() != 0) QSKIP("another user's folder needs root");
        QTemporaryDir base(QStringLiteral("/tmp/zrq-opened-XXXXXX"));
        QVERIFY(base.isValid());
        QVERIFY(giveTo(base.path(), 0, 0755));
        const QString album = base.path() + "/album";
        const QString secret = base.path() + "/private/secret.png";
        QVERIFY(QDir().mkpath(album) && QDir().mkpath(base.path() + "/private"));
        QVERIFY(giveTo(album, kNobody, 0755) && giveTo(base.path() + "/private", 0, 0700));
        QVERIFY(QFile::copy(writeTestPhoto("secret.png", 24, 16), secret));
        QVERIFY(giveTo(secret, 0, 0600));
        const QString path = album + "/photo.png";
        QVERIFY(QFile::copy(writeTestPhoto("theirs.png", 48, 32), path));
        QVERIFY(giveTo(path, kNobody, 0644));
        const QByteArray secretBytes = fileBytes(secret);

        openWindow(command == "OK" ? 2 : 0);
        QVERIFY(w->openImage(path));
        // Only what the system calls do in the forked child: nothing of the window's.
        const QByteArray at = QFile::encodeName(path);
        const QByteArray to = QFile::encodeName(change == "link" ? secret : album + "/other.png");
        if (change == "file")
            QVERIFY(QFile::copy(writeTestPhoto("other.png", 48, 32), album + "/other.png"));
        if (change == "saved as") {
            Prompts::pushAnswer(path);
            QVERIFY(w->saveAs());
        } else {
            const QString done = inChild(
                [] {
                    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                           ::setuid(kNobody) == 0;
                },
                [&] {
                    const bool swapped =
                        ::unlink(at.constData()) == 0 &&
                        (change == "link" ? ::symlink(to.constData(), at.constData())
                                          : ::rename(to.constData(), at.constData())) == 0;
                    return swapped ? QStringLiteral("swapped") : QStringLiteral("failed");
                });
            QCOMPARE(done, QStringLiteral("swapped"));
        }
        const QByteArray before = fileBytes(path);
        struct stat held;
        QVERIFY(::lstat(at.constData(), &held) == 0);
        Prompts::clearHistory();

        if (command == "OK")
            w->okButtonWidget()->click();
        else
            w->save();
        QCOMPARE(fileBytes(secret), secretBytes);
        if (change == "saved as") {
            // Written anew: another file under the name.
            struct stat now;
            QVERIFY(::lstat(at.constData(), &now) == 0);
            QVERIFY(now.st_ino != held.st_ino);
            QCOMPARE(Prompts::history().size(), 0);
            return;
        }
        QCOMPARE(fileBytes(path), before);
        const QVector<PromptRequest>& said = Prompts::history();
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0].text, QStringLiteral("Save Image Failed!"));
        QCOMPARE(said[0].informative, "the photo at " + path + " was replaced since it was opened");
        QVERIFY(w->isVisible());
    }

    // OK on a photo opened from the command line, on a nearly full disk: the original stays,
    // "Save Image Failed!" names the system's reason, the window stays open and nothing is left
    // beside the photo.
    void okOnAFullDisk_data() {
        QTest::addColumn<bool>("smallDisk");
        QTest::newRow("the sink fails after 4 KB") << false;
        QTest::newRow("a tmpfs with a page left") << true;
    }

    void okOnAFullDisk() {
        QFETCH(bool, smallDisk);
        std::optional<SmallDisk> disk;
        QString folder = environment().root() + "/album";
        if (smallDisk) {
            disk.emplace("album");
            ZRQ_REQUIRE_SMALL_DISK(*disk);
        }
        QDir().mkpath(folder);
        const QString onDisk = folder + "/photo.tif";
        // Uncompressed, so that neither it nor its processed copy fits in what is left.
        std::vector<double> samples(96 * 64 * 3);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = double((i * 7919) % 251);
        QVERIFY(
            QFile::copy(writeImage("large.tif", 96, 64, 3, OIIO::TypeDesc::UINT8, samples,
                                   [](OIIO::ImageSpec& s) { s.attribute("Compression", "none"); }),
                        onDisk));
        openWindow(2);
        QVERIFY(w->openImage(onDisk));
        const QByteArray original = fileBytes(onDisk);
        QVERIFY(original.size() > 8192);
        if (disk)
            QVERIFY(disk->fillLeaving(2048));
        else
            FileCommit::setFaults({4096, ENOSPC});
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        Prompts::clearHistory();
        w->okButtonWidget()->click();
        FileCommit::setFaults({});
        QCOMPARE(fileBytes(onDisk), original);
        const QVector<PromptRequest>& asked = Prompts::history();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].text, QStringLiteral("Save Image Failed!"));
        QCOMPARE(asked[0].informative, QStringLiteral("No space left on device"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
        QTest::qWait(1300);
        QVERIFY(w->isVisible());
    }

    // A file that fails to load says why in the box, which keeps its question; the window keeps
    // the image it had.
    void loadFailureNamesTheCause_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        const QString question = "\nDo you want to try another image?";
        QTest::newRow("damaged") << "damaged"
                                 << "This image failed to load because the file is damaged or "
                                    "incomplete." +
                                        question;
        QTest::newRow("a folder named photo.jpg")
            << "folder"
            << "This image failed to load because the file cannot be read (not a regular file)." +
                   question;
        QTest::newRow("a format the program does not read")
            << "jxl"
            << "This image failed to load due to unsupported format." + question;
        QTest::newRow("declaring 65000 x 65000 pixels")
            << "huge"
            << "This image failed to load because it is too large for this computer's memory: "
               "65000 x 65000 pixels need " +
                   memoryText(imageMemoryNeed(65000, 65000)) + ", 16.0 GB are available." +
                   question;
    }

    void loadFailureNamesTheCause() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        openWindow();
        QString path = environment().root() + "/photo.jpg";
        if (kind == "damaged")
            path = writeCutShort(writeTestPhoto("whole.png", 200, 150), "cut.png", 0.5);
        else if (kind == "folder")
            QDir().mkpath(path);
        else if (kind == "jxl")
            path = writeBytes("photo.jxl", QByteArray::fromHex("ff0afa7f01") + QByteArray(64, 'x'));
        else
            path = writeDeclaredSize("huge.tif", 65000, 65000);
        setMemoryFiguresQuery([] { return MemoryFigures{uint64_t(16) << 30, 0}; });
        QVERIFY(!w->openImage(path));
        setMemoryFiguresQuery({});
        const QVector<PromptRequest>& asked = Prompts::history();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].text, text);
        QCOMPARE(asked[0].buttons.size(), 2);
        QCOMPARE(w->filePath, photo);
    }

    // A photo whose name is not UTF-8, given on the command line, opens and OK writes it under
    // that very name.
    void nonUtf8NameOpensAndSaves() {
        installFileNameEncoding();
        const QByteArray raw = QFile::encodeName(environment().root()) + "/f\xf6to \xe9t\xe9.png";
        QVERIFY(QFile::rename(writeTestPhoto("latin1.png", 48, 32), QFile::decodeName(raw)));
        const QByteArray original = fileBytes(QFile::decodeName(raw));
        openWindow(2);
        QVERIFY(w->openImage(QFile::decodeName(raw)));
        w->okButtonWidget()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), zrqtest::kStateWaitMs);
        struct stat st;
        QVERIFY(::stat(raw.constData(), &st) == 0);
        QVERIFY(fileBytes(QFile::decodeName(raw)) != original);
    }

    // The close question's Yes closes only when the file was written.
    void closeQuestionYes_data() {
        QTest::addColumn<bool>("pickFile");
        QTest::addColumn<bool>("closed");
        QTest::newRow("saved") << true << true;
        QTest::newRow("save cancelled") << false << false;
    }

    void closeQuestionYes() {
        QFETCH(bool, pickFile);
        QFETCH(bool, closed);
        openWindow();
        piParam p = w->params;
        p.MST = 0.5;
        w->setParameters(p);
        const QString target =
            environment().root() + "/closing-" + QTest::currentDataTag() + ".png";
        Prompts::pushAnswer("Yes");
        Prompts::pushAnswer(pickFile ? target : QString());
        w->close();
        QCOMPARE(!w->isVisible(), closed);
        QCOMPARE(QFile::exists(target), pickFile);
    }

    void recentFiles() {
        openWindow();
        const QString second = writeTestPhoto("second.png", 20, 20);
        QVERIFY(w->openImage(second));
        QVERIFY(w->openImage(photo));
        QCOMPARE(w->recentFiles, QStringList({photo, second}));
        QCOMPARE(w->recentFileAction(0)->text(), QStringLiteral("&1 photo.png"));
        QVERIFY(w->recentFileAction(1)->isVisible());
        QVERIFY(!w->recentFileAction(2)->isVisible());
        QCOMPARE(QSettings().value("RecentFolder").toString(), environment().root());
        QFile::remove(second);
        w->refreshRecentFileActions();
        QCOMPARE(w->recentFiles, QStringList{photo});
        QVERIFY(!w->recentFileAction(1)->isVisible());
        // A recent-file entry opens its file.
        const QString third = writeTestPhoto("third.png", 30, 10);
        QVERIFY(w->openImage(third));
        w->unsavedResult = false;
        w->recentFileAction(1)->trigger();
        QCOMPARE(w->filePath, photo);
    }

    void cameraInformationInTheHeader() {
        openWindow();
        const QString path = environment().root() + "/camera.tif";
        auto out = OIIO::ImageOutput::create(path.toStdString());
        OIIO::ImageSpec spec(16, 16, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("Make", "Canon");
        spec.attribute("Model", "Canon EOS 5D");
        spec.attribute("Exif:ApertureValue", 4.97085f);
        std::vector<uint8_t> px(16 * 16 * 3, 128);
        out->open(path.toStdString(), spec);
        out->write_image(OIIO::TypeDesc::UINT8, px.data());
        out->close();
        QVERIFY(w->openImage(path));
        QCOMPARE(w->informationText(), QStringLiteral("camera.tif, f/5.6, Canon EOS 5D"));
    }
};

ZRQ_TEST_MAIN(FileCommandsTest)
#include "filecommands_test.moc"
