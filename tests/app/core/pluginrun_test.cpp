// The plug-in run over the host's blocks, with a scripted window in place of the editor: what the
// host finds in its record afterwards (status, text, parameters, pixels, locks, files) and in
// which order the run asks the window, the binding and the fatal-error dialog.
#include "exchangefixture.h"
#include "hostexchange.h"
#include "pluginrun.h"
#include "programerror.h"
#include "prompts.h"
#include "tracelog.h"
#include "zrimproc.h"
#include "zrqtest.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>

using namespace zrqtest;

namespace {

// Runs runPluginExchange in this process between a HostSide, which creates the shared blocks, and
// a ScriptedWindow, which notes what it is asked and acts out one Behaviour. A HostSetup picks the
// fault in the host's blocks, and a table row pairs it with the expected calls, dialog, record and
// leftover files. okClicked without a window and runEventLoop with one both lead to process, where
// pixels and code are set. WindowOverProgram instead keeps the program's own binding, trace and
// dialog. init must supply a fresh exchange folder first.
enum Behaviour {
    Apply,
    Cancel,
    Fail,
    // Leaves code at its initial -1, which the run reports as an unknown error from the window.
    NoPreProcessing,
    GuardDuring,
    ThrowText,
    LongText,
    ThrowCode,
    BuildThrows,
    // Processes like Apply and throws afterwards, when the host already has its status.
    DestroyThrows
};

// Sound is the host without a fault; the others each change one thing while HostSide builds its
// blocks. The two named Held are applied last, to finished blocks.
enum HostSetup {
    Sound,
    GuardBefore,
    BadDepth,
    OversizedWidth,
    ShortPixelBlock,
    TruncatedPixelFile, // the data file shorter than its companion record says
    ProfileTooLarge,
    NoProfileBlock,
    NoPixelBlock,
    HeldParamLock,
    HeldPixelLock
};

// Put into the status before the run. It differs from 0, 1 and 2, so a status the run did not
// write shows up.
constexpr uint8_t kUnwritten = 0xEE;
constexpr uint8_t kUnusedFill = 0x5A;
const double kWindowMAG = 0.75; // what the scripted window's parameters say after the run

// The editor window, binding and dialog as a script: records what the run asks of it.
class ScriptedWindow : public PluginHost {
public:
    explicit ScriptedWindow(Behaviour behaviour = Apply) : behaviour(behaviour) {}

    // Keeps the pointer for the null check and a copy of the bytes for the comparison, so the test
    // need not read the block through the pointer after the run.
    void setSourceProfile(const uint8_t* bytes, int32_t size) override {
        calls << "profile";
        profile = bytes;
        profileSize = size;
        if (bytes) profileBytes = QByteArray(reinterpret_cast<const char*>(bytes), size);
    }
    // The call and its arguments are noted before the throw, so a failed build still appears in
    // calls. The returned parameters start from the received ones with MAG changed, which lets a
    // test tell fields passed through from a field the window set.
    void buildWindow(const HostImage& i, const piParam& p, bool n) override {
        calls << "build";
        image = i;
        received = p;
        noUI = n;
        windowParams = p;
        windowParams.MAG = kWindowMAG;
        if (behaviour == BuildThrows) throw std::bad_alloc();
    }
    void showWindow() override { calls << "show"; }
    bool doPreProcessing(bool showUI) override {
        calls << "pre";
        preProcessingShowUI = showUI;
        return behaviour != NoPreProcessing;
    }
    void runEventLoop() override {
        calls << "loop";
        process();
    }
    void okClicked() override {
        calls << "ok";
        process();
    }
    int errorCode() const override { return code; }
    piParam params() const override {
        calls << "params";
        return windowParams;
    }
    void showFatalError(int c, const QString& heading, const QString& detail) override {
        calls << "dialog";
        dialogs << QStringLiteral("%1|%2|%3").arg(c).arg(heading, detail);
    }
    // The contents are copied before the delete, as the tests read the trace after the run. The
    // pointer is set to null because traceOfARun checks it and a later test must not find a
    // deleted log.
    void deleteBindingAndTrace() override {
        calls << "unbind";
        if (gTraceLog) traceAtUnbind = gTraceLog->contents();
        delete gTraceLog;
        gTraceLog = nullptr;
    }
    void destroyWindow() override {
        calls << "destroy";
        if (behaviour == DestroyThrows) throw 1;
    }

    // Mutable because the const params() has to note its call too.
    mutable QStringList calls;
    QStringList dialogs;
    HostImage image;
    piParam received;
    piParam windowParams;
    bool noUI = false;
    bool preProcessingShowUI = false;
    const uint8_t* profile = nullptr;
    // Differs from the 0 passed for no profile, so a call that did not come is told from an empty
    // one.
    int32_t profileSize = -1;
    QByteArray profileBytes;
    QByteArray traceAtUnbind;

private:
    // Changes width x 3 bytes per row, that is 21 of 26, and leaves the padding alone. 255 - v
    // never equals v for a whole number, so each of these bytes changes. It assumes three channels
    // of 8 bits.
    void invert() {
        for (int y = 0; y < image.height; ++y) {
            uint8_t* row = image.pixels + size_t(y) * size_t(image.rowBytes);
            for (int i = 0; i < image.width * 3; ++i) row[i] = uint8_t(255 - row[i]);
        }
    }
    void process() {
        switch (behaviour) {
        case Apply:
        case DestroyThrows:
            invert();
            code = 0;
            break;
        case Cancel:
            code = 1;
            break;
        case Fail:
            code = -1;
            break;
        case GuardDuring:
            invert();
            // The first byte after the image, at offset 26 x 5 = 130, which is the first guard
            // byte of a sound block.
            image.pixels[size_t(image.rowBytes) * size_t(image.height)] = 0x09;
            code = 0;
            break;
        case ThrowText:
            throw ProgramError("ProcEngine Error");
        case LongText:
            // Each of the 300 characters takes two bytes in UTF-8, 600 in total. The table expects
            // 128 of them back, 256 bytes, so the text must be cut between characters and not
            // inside one.
            throw ProgramError(QString(300, QChar(0xe9)).toUtf8().toStdString());
        case ThrowCode:
            throw 7;
        default:
            break;
        }
    }

    Behaviour behaviour;
    // Stands until process sets it, so a run that does not get that far reports a failure.
    int code = -1;
};

// The host's side, made in-process as a host makes it: three blocks, a filled record and a pixel
// pattern, 7 x 5 pixels of 8 bits in rows padded to 26 bytes.
struct HostSide {
    explicit HostSide(HostSetup setup = Sound, int mode = 0) {
        param = std::make_unique<CZRIPCParams>(kParamBlockName, 1);
        const size_t imageBytes = size_t(rowBytes) * size_t(height);
        // The companion record names 130 bytes while the file holds 100. pixels stays null here,
        // as it does for NoPixelBlock, so it has to be checked before use.
        if (setup == TruncatedPixelFile)
            writeRawBlock(kPixelBlockName, imageBytes, 100);
        else if (setup != NoPixelBlock)
            pixels = std::make_unique<CZRIPC>(
                kPixelBlockName, setup == ShortPixelBlock ? imageBytes - 1 : imageBytes);
        if (setup != NoProfileBlock) {
            profile = std::make_unique<CZRIPC>(kProfileBlockName, 32);
            std::memset(profile->data(), 'p', 32);
        }
        HostParamRecord* r = record();
        // Has to come before the fields are set. It marks the unused bytes, which unusedUntouched
        // later expects unchanged.
        std::memset(static_cast<void*>(r), kUnusedFill, sizeof *r);
        r->mode = uint8_t(mode);
        r->status = kUnwritten;
        // Leaves no NUL in the field, so errorText can tell that no text was written.
        std::memset(r->errorText, 'X', sizeof r->errorText);
        // 100000 pixels of 3 bytes need 300000, far more than the 26 bytes of a row.
        r->width = setup == OversizedWidth ? 100000 : width;
        r->height = height;
        r->rowBytes = rowBytes;
        r->depth = setup == BadDepth ? 3 : 1;
        r->iccSize = setup == ProfileTooLarge ? 33 : 0;
        // The values lie within the absolute ranges, so sanitizing leaves them as they are and
        // tests can compare against sent. MAG 0.1 differs from kWindowMAG.
        sent = piParam::defaults();
        sent.MST = 0.4;
        sent.NRB = -0.2;
        sent.MAG = 0.1;
        sent.DSS = 25;
        r->params = sent;
        // Taken from the record after the assignment and later compared byte for byte, padding
        // included.
        std::memcpy(sentBytes, &r->params, sizeof sentBytes);
        if (pixels) {
            // Neighbouring bytes differ, and the value wraps at 256: byte 0 is 3, byte 1 is 10,
            // byte 37 is 262 - 256 = 6.
            for (uint64_t i = 0; i < pixels->dataBytes(); ++i)
                pixels->data()[i] = uint8_t(i * 7 + 3);
            pixelsBefore = pixelBytes();
            // The snapshot covers the data bytes without the guard, so breaking the tenth of the
            // 16 guard bytes does not count as a pixel change.
            if (setup == GuardBefore) pixels->data()[pixels->dataBytes() + 9] = 0x09;
        }
        if (setup == HeldParamLock) holdElsewhere(param.get());
        if (setup == HeldPixelLock) holdElsewhere(pixels.get());
    }

    // Taken by a thread that ends holding it, as a host that never lets go.
    static void holdElsewhere(CZRIPC* block) {
        // Joined at once, so the lock attempt is over before the constructor goes on.
        std::thread([block] { block->tryLock(); }).join();
    }

    HostParamRecord* record() const { return param->record(); }
    QByteArray pixelBytes() const {
        return QByteArray(reinterpret_cast<const char*>(pixels->data()), int(pixels->dataBytes()));
    }
    // Looks for the NUL inside the field first, because fromUtf8 reads up to one and would run
    // past a field without it.
    QString errorText() const {
        const HostParamRecord* r = record();
        const void* nul = std::memchr(r->errorText, 0, sizeof r->errorText);
        if (!nul) return QStringLiteral("<no NUL>");
        return QString::fromUtf8(r->errorText);
    }
    bool paramsUntouched() const {
        return std::memcmp(&record()->params, sentBytes, sizeof sentBytes) == 0;
    }
    bool unusedUntouched() const {
        const HostParamRecord* r = record();
        const QByteArray unused = QByteArray(reinterpret_cast<const char*>(r->unused1), 4) +
                                  QByteArray(reinterpret_cast<const char*>(r->unused2), 12) +
                                  QByteArray(reinterpret_cast<const char*>(r->unused3), 8);
        return unused == QByteArray(24, char(kUnusedFill));
    }

    // 7 pixels x 3 bytes + 5 of padding give 26 per row, so the image takes 130 bytes.
    const int width = 7, height = 5, rowBytes = 7 * 3 + 5;
    std::unique_ptr<CZRIPCParams> param;
    std::unique_ptr<CZRIPC> pixels;
    std::unique_ptr<CZRIPC> profile;
    piParam sent;
    unsigned char sentBytes[sizeof(piParam)];
    QByteArray pixelsBefore;
};

// Keeps the rows in which the host holds a lock short: the run gives up and reports
// kHostTextLockTimeout.
const PluginRunOptions kShortWait{200};

// The program's own binding, trace and dialog around a window that applies at once.
class WindowOverProgram : public ProgramPluginHost {
public:
    void buildWindow(const HostImage& i, const piParam&, bool) override {
        image = i;
        // Copied while the binding exists, since it is gone when the test looks. The text for a
        // null gImProc keeps that case apart from an empty profile.
        profileSeen = gImProc ? QByteArray(reinterpret_cast<const char*>(gImProc->sourceProfile),
                                           gImProc->sourceProfileSize)
                              : QByteArray("no binding");
    }
    void showWindow() override {}
    bool doPreProcessing(bool) override { return true; }
    void runEventLoop() override {}
    void okClicked() override {}
    int errorCode() const override { return 0; }
    piParam params() const override { return piParam::defaults(); }
    void destroyWindow() override {}

    HostImage image;
    QByteArray profileSeen;
};

QString leftBlocks() {
    QStringList left;
    const std::pair<const char*, const char*> blocks[] = {
        {"param", kParamBlockName}, {"rgb", kPixelBlockName}, {"icc", kProfileBlockName}};
    for (const auto& b : blocks)
        if (blockFilesExist(b.second)) left << b.first;
    return left.join(' ');
}

} // namespace

class PluginRunTest : public QObject {
    Q_OBJECT
    int folderCount = 0;

private slots:
    // Qt Test calls init before each data row too. The blocks have fixed names, so rows sharing a
    // folder could find files of the row before.
    void init() { useExchangeTemp(QStringLiteral("exchange-%1").arg(++folderCount)); }

    void runOutcomes_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("pixelsChanged");
        QTest::addColumn<QString>("left"); // blocks whose files the run leaves to the host

        // Mode 0 goes through ok without show or loop. params is asked while the binding still
        // exists, and the window is destroyed last.
        QTest::newRow("applied without a window") << int(Sound) << int(Apply) << 0 << 0 << 0 << ""
                                                  << "profile build pre ok params unbind destroy"
                                                  << "" << true << "";
        QTest::newRow("applied in the window")
            << int(Sound) << int(Apply) << 1 << 0 << 0 << ""
            << "profile build show pre loop params unbind destroy"
            << "" << true << "";
        // A cancel is a normal end, exit 0 with status 1; params is not asked, and the host's stay
        // as sent.
        QTest::newRow("cancelled in the window") << int(Sound) << int(Cancel) << 1 << 0 << 1 << ""
                                                 << "profile build show pre loop unbind destroy"
                                                 << "" << false << "";
        QTest::newRow("processing failed")
            << int(Sound) << int(Fail) << 0 << 0 << 2 << "unknown error from GUI"
            << "profile build pre ok unbind destroy"
            << "" << false << "";
        QTest::newRow("pre-processing declined")
            << int(Sound) << int(NoPreProcessing) << 1 << 0 << 2 << "unknown error from GUI"
            << "profile build show pre unbind destroy"
            << "" << false << "";
        // The guard is checked before the profile block is taken, so no profile call appears and
        // the icc files stay for the host.
        QTest::newRow("guard bytes broken before")
            << int(GuardBefore) << int(Apply) << 0 << -1 << 2 << "IPC memory verify fail"
            << "dialog unbind"
            << "2005|IPC Memory Verify Failed|" << false << "icc";
        // The guard bytes are checked again after processing. The inversion has already happened
        // by then, so the pixels count as changed although the run fails.
        QTest::newRow("guard bytes broken while processing")
            << int(Sound) << int(GuardDuring) << 0 << -1 << 2
            << "IPC memory verify fail after processing"
            << "profile build pre ok dialog unbind destroy"
            << "2005|IPC Memory Verify Failed after processing|" << true << "";
        QTest::newRow("depth code 3")
            << int(BadDepth) << int(Apply) << 0 << -1 << 2 << "Unsupported image type"
            << "profile dialog unbind"
            << "2006|Unsupported image type|3" << false << "";
        QTest::newRow("oversized width")
            << int(OversizedWidth) << int(Apply) << 0 << -1 << 2
            << "IPC image size mismatch: rows of 26 bytes hold fewer than 100000 pixels of 3 bytes"
            << "profile unbind"
            << "" << false << "";
        // The block is one byte under the 130 needed. The sizes are compared after the profile was
        // handed over, so a profile call appears.
        QTest::newRow("pixel block short of the image")
            << int(ShortPixelBlock) << int(Apply) << 0 << -1 << 2
            << "IPC pixel block __brisoltQuenvar_rgb is short: 129 bytes for 7 x 5 pixels in rows "
               "of 26 bytes (130 bytes)"
            << "profile unbind"
            << "" << false << "";
        // The file must hold the 130 data bytes and 16 guard bytes, 146 together, and has 100. The
        // run does not take the block over, so its files stay, as do those of the profile.
        QTest::newRow("pixel file shorter than its record")
            << int(TruncatedPixelFile) << int(Apply) << 0 << -1 << 2
            << "IPC pixel block: __brisoltQuenvar_rgb is short: 100 bytes for the 130 its record "
               "names and 16 guard bytes, that is 146"
            << "unbind"
            << "" << false << "rgb icc";
        QTest::newRow("profile larger than its block")
            << int(ProfileTooLarge) << int(Apply) << 0 << -1 << 2
            << "IPC color profile block __brisoltQuenvarr_srcIcc is short: 32 bytes for a profile "
               "of 33 bytes"
            << "unbind"
            << "" << false << "";
        QTest::newRow("no profile block")
            << int(NoProfileBlock) << int(Apply) << 0 << -1 << 2
            << "IPC color profile block: __brisoltQuenvarr_srcIccInfo is missing"
            << "unbind"
            << "" << false << "";
        QTest::newRow("no pixel block") << int(NoPixelBlock) << int(Apply) << 0 << -1 << 2
                                        << "IPC pixel block: __brisoltQuenvar_rgbInfo is missing"
                                        << "unbind"
                                        << "" << false << "icc";
        QTest::newRow("text raised while processing")
            << int(Sound) << int(ThrowText) << 1 << -1 << 2 << "ProcEngine Error"
            << "profile build show pre loop unbind destroy"
            << "" << false << "";
        QTest::newRow("long text raised while processing")
            << int(Sound) << int(LongText) << 0 << -1 << 2 << QString(128, QChar(0xe9))
            << "profile build pre ok unbind destroy"
            << "" << false << "";
        QTest::newRow("integer raised while processing")
            << int(Sound) << int(ThrowCode) << 0 << -1 << 2 << "unknown throw from GUI"
            << "profile build pre ok dialog unbind destroy"
            << "2007|Unknown Exception from GUI|" << false << "";
        // bad_alloc is not a ProgramError, so the host gets the general text and the dialog code
        // 2007, as with a thrown integer. destroy is still called after a failed build.
        QTest::newRow("allocation failure building the window")
            << int(Sound) << int(BuildThrows) << 1 << -1 << 2 << "unknown throw from GUI"
            << "profile build dialog unbind destroy"
            << "2007|Unknown Exception from GUI|" << false << "";
        // The run removes the param files even here, where it could not take the lock; the other
        // blocks were not reached.
        QTest::newRow("parameter lock held by the host")
            << int(HeldParamLock) << int(Apply) << 0 << -1 << 2 << kHostTextLockTimeout << "unbind"
            << "" << false << "rgb icc";
        QTest::newRow("pixel lock held by the host")
            << int(HeldPixelLock) << int(Apply) << 0 << -1 << 2 << kHostTextLockTimeout << "unbind"
            << "" << false << "icc";
        // The host has its status once the parameter lock is free: it stays as written.
        QTest::newRow("window fails to close after the status")
            << int(Sound) << int(DestroyThrows) << 0 << -1 << 0 << ""
            << "profile build pre ok params unbind destroy"
            << "" << true << "";
    }

    void runOutcomes() {
        QFETCH(int, setup);
        QFETCH(int, behaviour);
        QFETCH(int, mode);
        QFETCH(int, exitCode);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, calls);
        QFETCH(QString, dialog);
        QFETCH(bool, pixelsChanged);
        QFETCH(QString, left);
        HostSide host(HostSetup(setup), mode);
        ScriptedWindow window{Behaviour(behaviour)};

        QCOMPARE(runPluginExchange(window, kShortWait), exitCode);

        QCOMPARE(window.calls.join(' '), calls);
        QCOMPARE(window.dialogs.join(' '), dialog);
        // The record stays readable after the run has removed its files, because host still maps
        // the block.
        QCOMPARE(int(host.record()->status), status);
        // Without an error the text field must still hold the 258 X bytes HostSide put there.
        if (status == 2)
            QCOMPARE(host.errorText(), text);
        else
            QCOMPARE(QByteArray(host.record()->errorText, 258), QByteArray(258, 'X'));
        // MAG comes from the window and MST from the host, which shows that the window's set was
        // written back.
        if (status == 0) {
            QCOMPARE(host.record()->params.MAG, kWindowMAG);
            QCOMPARE(host.record()->params.MST, host.sent.MST);
        } else {
            QVERIFY(host.paramsUntouched());
        }
        QVERIFY(host.unusedUntouched());
        if (host.pixels) QCOMPARE(host.pixelBytes() != host.pixelsBefore, pixelsChanged);
        // The run lets go of every lock it took; a lock the host keeps stays the host's.
        QCOMPARE(host.param->info()->lock == 1u, setup == HeldParamLock);
        if (host.pixels) QCOMPARE(host.pixels->info()->lock == 1u, setup == HeldPixelLock);
        QCOMPARE(leftBlocks(), left);
    }

    void noParameterBlock_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("no block") << "none"
                                  << "__brisoltQuenvar_paramInfo is missing";
        QTest::newRow("block without a record") << "empty"
                                                << "__brisoltQuenvar_param holds no record";
        QTest::newRow("exchange folder others may write into")
            << "unsafe"
            << "the exchange folder FOLDER may be written by other users";
    }

    // Nowhere to write a status: standard error and the trace say why, and nothing of the
    // host's is touched.
    void noParameterBlock() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        // init makes a new folder for each row, so its path is put in at run time.
        why.replace("FOLDER", exchangeFolder());
        // The companion record names 0 bytes while the file holds 16, so the block exists but has
        // no room for a parameter record.
        if (kind == "empty") writeRawBlock(kParamBlockName, 0, 16);
        CZRIPC pixels(kPixelBlockName, 64);
        // 0770 adds write access for the group, while the owner keeps access to the files in the
        // folder.
        if (kind == "unsafe")
            QCOMPARE(::chmod(QFile::encodeName(exchangeFolder()).constData(), 0770), 0);
        gTraceLog = new TraceLog;
        ScriptedWindow window;
        StderrCapture err;
        const int code = runPluginExchange(window, kShortWait);
        const QByteArray said = err.take();
        QCOMPARE(code, -1);
        // With no record to report into, the run does not even raise a dialog; it just drops
        // binding and trace.
        QCOMPARE(window.calls.join(' '), QStringLiteral("unbind"));
        QVERIFY2(said.contains("no parameter block from the host in " +
                               QFile::encodeName(exchangeFolder()) + ": " + why.toUtf8() + "\n"),
                 said.constData());
        QVERIFY2(window.traceAtUnbind.contains("ZQ-Main(), get param from IPC, no block - " +
                                               why.toUtf8() + "\n"),
                 window.traceAtUnbind.constData());
        QVERIFY(blockFilesExist(kPixelBlockName));
        QCOMPARE(pixels.info()->lock, 0u);
    }

    void modeChoosesWindowAndParameters_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("noUI");
        QTest::addColumn<bool>("defaults");
        QTest::newRow("mode 0: no window, the host's parameters") << 0 << true << false;
        QTest::newRow("mode 1: window, the host's parameters") << 1 << false << false;
        // Mode 3 sets the host's parameters aside, while 255 behaves like 1.
        QTest::newRow("mode 3: window, the defaults") << 3 << false << true;
        QTest::newRow("mode 255: window, the host's parameters") << 255 << false << false;
    }

    void modeChoosesWindowAndParameters() {
        QFETCH(int, mode);
        QFETCH(bool, noUI);
        QFETCH(bool, defaults);
        HostSide host(Sound, mode);
        ScriptedWindow window;
        QCOMPARE(runPluginExchange(window, kShortWait), 0);
        QCOMPARE(window.noUI, noUI);
        QCOMPARE(window.preProcessingShowUI, !noUI);
        QVERIFY(window.received == (defaults ? piParam::defaults() : host.sent));
        QCOMPARE(window.calls.contains("show"), !noUI);
        QCOMPARE(window.calls.contains("ok"), noUI);
        QCOMPARE(window.calls.contains("loop"), !noUI);
        QCOMPARE(window.image.width, host.width);
        QCOMPARE(window.image.height, host.height);
        QCOMPARE(window.image.rowBytes, host.rowBytes);
        QCOMPARE(window.image.pixelType, 1);
    }

    // The record is altered after HostSide filled it. Values that are not finite turn into
    // defaults, 99 is cut to 35 and 7 to 3, while NRB at -0.2 goes through.
    void hostParametersAreCheckedBeforeUse() {
        HostSide host(Sound, 1);
        host.record()->params.MST = std::numeric_limits<double>::quiet_NaN();
        host.record()->params.NGD = -std::numeric_limits<double>::infinity();
        host.record()->params.DSS = 99;
        host.record()->params.DMD = 7;
        ScriptedWindow window;
        QCOMPARE(runPluginExchange(window, kShortWait), 0);
        QCOMPARE(window.received.MST, 0.0);
        QCOMPARE(window.received.NGD, 0.0);
        QCOMPARE(window.received.DSS, 35.0);
        QCOMPARE(window.received.DMD, 3);
        QCOMPARE(window.received.NRB, host.sent.NRB);
    }

    void sixteenBitDepthGivesPixelType3() {
        HostSide host;
        host.record()->depth = 2;
        host.record()->width = 4; // 24 bytes of 16-bit pixels in rows of 26
        // Cancel leaves the pixels alone, which suits 16-bit data: invert works on single bytes of
        // 8-bit samples.
        ScriptedWindow window(Cancel);
        QCOMPARE(runPluginExchange(window, kShortWait), 0);
        QCOMPARE(window.image.pixelType, 3);
        QCOMPARE(int(host.record()->status), 1);
    }

    void sourceProfile_data() {
        QTest::addColumn<int>("iccSize");
        QTest::addColumn<int>("passedSize");
        QTest::newRow("no profile with data in the block") << 0 << 0;
        // Handed over as null and 0, like no profile, and not taken for a huge unsigned length.
        QTest::newRow("negative size") << -1 << 0;
        QTest::newRow("whole block") << 32 << 32;
        QTest::newRow("part of the block") << 20 << 20;
    }

    void sourceProfile() {
        QFETCH(int, iccSize);
        QFETCH(int, passedSize);
        HostSide host;
        host.record()->iccSize = iccSize;
        ScriptedWindow window;
        QCOMPARE(runPluginExchange(window, kShortWait), 0);
        QCOMPARE(window.profileSize, passedSize);
        QCOMPARE(window.profile != nullptr, passedSize > 0);
        QCOMPARE(window.profileBytes, QByteArray(passedSize, 'p'));
    }

    void appliedParametersGoBackWithZeroPadding() {
        HostSide host;
        ScriptedWindow window;
        QCOMPARE(runPluginExchange(window, kShortWait), 0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&host.record()->params);
        // The host gets the same bytes for the same parameters only if the padding is written as
        // well.
        for (int i : {4, 5, 6, 7, 92, 93, 94, 95}) QCOMPARE(int(bytes[i]), 0);
        piParam expected = host.sent;
        expected.MAG = kWindowMAG;
        QVERIFY(host.record()->params == expected);
    }

    void traceOfARun_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QStringList>("lines"); // patterns; %p: the pixels' address
        const QString address = QStringLiteral("0x[0-9a-f]+");
        QTest::newRow("applied in the window")
            << int(Sound)
            << QStringList{"ZQ-Main\\(\\), get param from IPC - begin",
                           "ZQ-Main\\(\\), get param from IPC - end - " + address,
                           "ZQ-Main\\(\\), get image from IPC - begin",
                           "ZQ-Main\\(\\), get image from IPC - end - %p",
                           "ZQ-Main\\(\\), get color profile from IPC - begin",
                           "ZQ-Main\\(\\), get color profile from IPC - end - " + address,
                           "ZQ-Main\\(\\), show window - begin",
                           "ZQ-Main\\(\\), show window - end",
                           "ZQ-Main\\(\\), app.exec\\(\\) - begin",
                           "ZQ-Main\\(\\), app.exec\\(\\) - end",
                           "ZQ-main\\(\\), errorCode - 0",
                           "ZQ-Main\\(\\) Quenvar - end - \\w{3} \\w{3} \\d{1,2} .*"};
        // The trace breaks off at the failed check: the begin line for the image has no end line.
        QTest::newRow("guard bytes broken before")
            << int(GuardBefore)
            << QStringList{"ZQ-Main\\(\\), get param from IPC - begin",
                           "ZQ-Main\\(\\), get param from IPC - end - " + address,
                           "ZQ-Main\\(\\), get image from IPC - begin",
                           "ZQ-Main\\(\\), memVerify\\(\\), rgb_p - " + address};
    }

    void traceOfARun() {
        QFETCH(int, setup);
        QFETCH(QStringList, lines);
        HostSide host(HostSetup(setup), 1);
        // Ownership passes to the run, which deletes the log through deleteBindingAndTrace.
        gTraceLog = new TraceLog;
        ScriptedWindow window;
        runPluginExchange(window, kShortWait);
        QVERIFY(!gTraceLog);
        const QStringList got =
            QString::fromUtf8(window.traceAtUnbind).split('\n', Qt::SkipEmptyParts);
        // Ends the test here when the counts differ, so got[i] stays in range below.
        QCOMPARE(got.size(), lines.size());
        char pixels[32];
        // The address is known once the window has received its image, so the pattern is completed
        // after the run.
        std::snprintf(pixels, sizeof pixels, "%p", static_cast<void*>(window.image.pixels));
        for (int i = 0; i < lines.size(); ++i) {
            const QString pattern = QString(lines[i]).replace("%p", QLatin1String(pixels));
            QVERIFY2(QRegularExpression("^" + pattern + "$").match(got[i]).hasMatch(),
                     qPrintable(got[i]));
        }
    }

    void programPartsOfTheRun_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("iccSize");
        QTest::addColumn<QByteArray>("profileSeen");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("host's profile lent to the binding")
            << int(Sound) << 20 << QByteArray(20, 'p') << "";
        QTest::newRow("no profile") << int(Sound) << 0 << QByteArray() << "";
        // With the guard broken the run ends before buildWindow, so profileSeen keeps its initial
        // empty value.
        QTest::newRow("guard bytes broken") << int(GuardBefore) << 0 << QByteArray()
                                            << "IPC Memory Verify Failed - Error Code: 2005";
    }

    void programPartsOfTheRun() {
        QFETCH(int, setup);
        QFETCH(int, iccSize);
        QFETCH(QByteArray, profileSeen);
        QFETCH(QString, prompt);
        HostSide host{HostSetup(setup)};
        host.record()->iccSize = iccSize;
        gTraceLog = new TraceLog;
        gImProc = new ZrImProc;
        // The history outlasts a row, so prompts of earlier rows would be counted.
        Prompts::clearHistory();
        WindowOverProgram window;
        runPluginExchange(window, kShortWait);
        QCOMPARE(window.profileSeen, profileSeen);
        QVERIFY(!gImProc);
        QVERIFY(!gTraceLog);
        QStringList asked;
        for (const PromptRequest& r : Prompts::history())
            if (r.kind == PromptKind::Message) asked << r.text;
        QCOMPARE(asked.join('\n'), prompt);
    }

    // This way of reporting touches the param block alone: status and text are written, its lock
    // is free again and its files are removed, while pixels and profile stay for the host.
    void alreadyRunningTellsTheHost() {
        HostSide host;
        QCOMPARE(reportAlreadyRunningToHost(kShortWait), -1);
        QCOMPARE(int(host.record()->status), 2);
        QCOMPARE(host.errorText(), QString(kHostTextAlreadyRunning));
        QCOMPARE(host.param->info()->lock, 0u);
        QVERIFY(host.paramsUntouched());
        QCOMPARE(host.pixelBytes(), host.pixelsBefore);
        QCOMPARE(leftBlocks(), QStringLiteral("rgb icc"));
    }

    // init has just set up the folder for this test, so it holds no block; the call still returns
    // -1 and gives the reason on standard error.
    void alreadyRunningWithoutBlocks() {
        StderrCapture err;
        QCOMPARE(reportAlreadyRunningToHost(kShortWait), -1);
        QVERIFY(err.take().contains("no parameter block from the host"));
    }
};

ZRQ_TEST_MAIN(PluginRunTest)
#include "pluginrun_test.moc"
