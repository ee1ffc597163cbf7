// The shared blocks of the host exchange: the files' layout read back at literal offsets, the
// guard bytes, the lock across threads and processes, where the files live and what the exchange
// never touches there, and the checks of every size a host hands over.
#include "exchangefixture.h"
#include "hostexchange.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

using namespace zrqtest;

namespace {

// A block is two files: the data under this name and a companion with "Info" added to it, as the
// messages in openRefusesMissingOrOddFiles_data spell out.
constexpr char kTestBlock[] = "__zrq_block";

// The code an open throws (0: none), and why.
int openFailure(const char* name, int unit = 1, std::string* why = nullptr) {
    // A size of 0 asks the constructor to open an existing block, and it reports failure by
    // throwing an int. A block that does open is destroyed again before the 0 is returned, so its
    // teardown has already run when the caller goes on.
    try {
        CZRIPC block(name, 0, size_t(unit), why);
    } catch (int code) {
        return code;
    }
    return 0;
}

int createFailure(const char* name, uint64_t size) {
    // A size other than 0 asks for a new block, so this goes through the host's side of the
    // constructor where openFailure goes through the program's.
    try {
        CZRIPC block(name, size);
    } catch (int code) {
        return code;
    }
    return 0;
}

QByteArray int32Bytes(int32_t v) {
    return leBytes(&v, 4);
}

QByteArray doubleBytes(double v) {
    return leBytes(&v, 8);
}

// The lock words of a companion file, read from the file itself.
QString lockWords(const char* name) {
    // The companion starts with the 8-byte size; the lock word follows at 8, the recursion count
    // at 12 and the owner's thread id at 16. Reading the file instead of asking the block object
    // shows what another process would find.
    const QByteArray b = readFile(companionFile(name));
    return QStringLiteral("lock=%1 recursion=%2 owner=%3")
        .arg(le32(b, 8))
        .arg(le32(b, 12))
        .arg(le32(b, 16), 0, 16);
}

// Builds the same string as lockWords, so one comparison covers the three words and a failure
// prints them together. The format must stay the same in both, including the owner in hex.
QString lockWordsOf(uint32_t lock, uint32_t recursion, uint32_t owner) {
    return QStringLiteral("lock=%1 recursion=%2 owner=%3")
        .arg(lock)
        .arg(recursion)
        .arg(owner, 0, 16);
}

// For tests that put files into the folders before a block has made them. The mode is set
// explicitly because the one mkpath leaves depends on the umask, and a folder that others may
// write to is refused.
void makePrivateFolders() {
    QDir().mkpath(exchangeFolder());
    for (const QString& dir : {QFileInfo(exchangeFolder()).path(), exchangeFolder()})
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
}

// Hidden and System are needed to list dot files, fifos and dangling links too; without them a
// stray file could escape the comparison. Sorting by name gives the lists a fixed order.
QStringList entriesOf(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// What is wrong with the folders in unsafeFoldersAreRefused. The root is the parent of the
// exchange folder. The values pass through the test table as int, which needs no metatype
// declaration.
enum FolderTrap {
    RootIsLink,
    FolderIsLink,
    RootWritableByOthers,
    FolderWritableByOthers,
    RootIsFile,
    RootOfAnotherUser
};

// The ways openRefusesMissingOrOddFiles spoils a block that was whole before.
enum OddFiles { NoCompanion, NoDataFile, FolderAsData, FifoAsData, EmptyFolder };

} // namespace

// Qt Test calls a slot once for each row that its _data partner adds, with init before every call.
// The counter only grows, so files left behind by one row cannot be found by the next.
class HostExchangeTest : public QObject {
    Q_OBJECT
    int folderCount = 0;

private slots:
    // Every test and data row starts with a folder of its own.
    void init() { useExchangeTemp(QStringLiteral("exchange-%1").arg(++folderCount)); }

    // The offsets are literals on purpose: host and program share these bytes, so a changed field
    // order or size must fail here even if both sides of this code agree. As an example, errorText
    // starts at 2 and has 258 bytes, which puts width at 260.
    void recordFieldsLandAtTheirOffsets_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mode") << 0 << QByteArray("\x03", 1);
        QTest::newRow("status") << 1 << QByteArray("\x02", 1);
        // The length of 10 takes in the nine letters and the terminating NUL.
        QTest::newRow("errorText") << 2 << QByteArray("host text\0", 10);
        // Four different bytes, so a wrong byte order would show.
        QTest::newRow("width") << 260 << int32Bytes(0x01020304);
        // A negative value checks that the field is stored as a signed number.
        QTest::newRow("height") << 264 << int32Bytes(-2);
        QTest::newRow("rowBytes") << 268 << int32Bytes(70000);
        QTest::newRow("depth") << 276 << int32Bytes(2);
        QTest::newRow("iccSize") << 292 << int32Bytes(3144);
        QTest::newRow("RMD") << 304 << int32Bytes(1);
        // The doubles are sums of a few powers of two and thus exact, which makes a comparison
        // byte by byte possible. They all differ, so two swapped fields would be noticed.
        QTest::newRow("MST") << 312 << doubleBytes(0.125);
        QTest::newRow("NRB") << 320 << doubleBytes(-0.25);
        QTest::newRow("NGD") << 328 << doubleBytes(0.375);
        QTest::newRow("ASN") << 336 << doubleBytes(-0.5);
        QTest::newRow("AHN") << 344 << doubleBytes(0.625);
        QTest::newRow("ACC") << 352 << doubleBytes(0.75);
        QTest::newRow("NCB") << 360 << doubleBytes(2.5);
        QTest::newRow("MAG") << 368 << doubleBytes(0.875);
        QTest::newRow("MDB") << 376 << doubleBytes(0.0625);
        QTest::newRow("AAG") << 384 << doubleBytes(0.9375);
        QTest::newRow("DMD") << 392 << int32Bytes(3);
        // DMD takes 4 bytes at 392, and the double after it starts at the next multiple of 8,
        // which is 400.
        QTest::newRow("DSS") << 400 << doubleBytes(27.5);
        // The three gaps close the distance between neighbours: 272 + 4 = 276, 280 + 12 = 292 and
        // 296 + 8 = 304. They must stay zero, as nothing writes to them.
        QTest::newRow("unused after rowBytes") << 272 << QByteArray(4, '\0');
        QTest::newRow("unused after depth") << 280 << QByteArray(12, '\0');
        QTest::newRow("unused after iccSize") << 296 << QByteArray(8, '\0');
        QTest::newRow("guard behind the record") << 408 << QByteArray(16, '\x08');
    }

    void recordFieldsLandAtTheirOffsets() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        // Creates a block of one record; the count is in records, not bytes.
        CZRIPCParams block(kParamBlockName, 1);
        HostParamRecord* r = block.record();
        r->mode = 3;
        r->status = 2;
        std::strcpy(r->errorText, "host text");
        r->width = 0x01020304;
        r->height = -2;
        r->rowBytes = 70000;
        r->depth = 2;
        r->iccSize = 3144;
        piParam p = piParam::defaults();
        p.RMD = 1;
        p.MST = 0.125;
        p.NRB = -0.25;
        p.NGD = 0.375;
        p.ASN = -0.5;
        p.AHN = 0.625;
        p.ACC = 0.75;
        p.NCB = 2.5;
        p.MAG = 0.875;
        p.MDB = 0.0625;
        p.AAG = 0.9375;
        p.DMD = 3;
        p.DSS = 27.5;
        r->params = p;
        // The file is read while the block is still alive, so the writes to the mapping must be
        // visible in the file without closing it first.
        const QByteArray file = readFile(blockFile(kParamBlockName));
        QCOMPARE(file.size(), 408 + 16);
        // Hex makes the differing bytes readable in a failure message.
        QCOMPARE(file.mid(offset, bytes.size()).toHex(), bytes.toHex());
    }

    void companionRecordAndGuard_data() {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("unit");
        // The data length is size times unit: 1234 bytes here, 1 × 408 = 408 for the record block
        // and 3 × 408 = 1224 for the three records.
        QTest::newRow("byte block") << quint64(1234) << 1;
        QTest::newRow("empty byte block") << quint64(0) << 1;
        QTest::newRow("record block") << quint64(1) << 408;
        QTest::newRow("three records") << quint64(3) << 408;
    }

    // As a host makes a block, and as the program reads it back.
    void companionRecordAndGuard() {
        QFETCH(quint64, size);
        QFETCH(int, unit);
        const int dataBytes = int(size) * unit;
        if (size == 0) {
            // A host's empty block (no profile), written by hand: creating means a size.
            writeRawBlock(kTestBlock, 0, 16);
        }
        // A pointer, since the empty block has no host object. It lives to the end of the test, so
        // host and program have the block open at the same time.
        std::unique_ptr<CZRIPC> host;
        if (size > 0) host = std::make_unique<CZRIPC>(kTestBlock, size, size_t(unit));
        const QByteArray info = readFile(companionFile(kTestBlock));
        QCOMPARE(info.size(), 24);
        // The companion records the count of units, not of bytes: 3 for the three records,
        // although their data has 1224 bytes.
        QCOMPARE(le64(info, 0), uint64_t(size));
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(0, 0, kNoLockOwner));
        const QByteArray data = readFile(blockFile(kTestBlock));
        QCOMPARE(data.size(), dataBytes + 16);
        // New data starts as zeros; forkedProcessesCountExactlyUnderTheLock relies on this for its
        // counter and start flag.
        QCOMPARE(data.left(dataBytes), QByteArray(dataBytes, '\0'));
        QCOMPARE(data.right(16), QByteArray(16, '\x08'));

        // The unit is not in the companion, so the opener has to pass the same one as the creator.
        // The recorded count times this unit gives dataBytes.
        CZRIPC program(kTestBlock, 0, size_t(unit));
        QCOMPARE(quint64(program.size()), size);
        QCOMPARE(program.dataBytes(), uint64_t(dataBytes));
        QVERIFY(program.memVerify());
        if (host) QCOMPARE(host->memVerify(), true);
    }

    void guardBytes_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("at"); // from the end of the data; INT_MIN: nothing changed
        QTest::addColumn<bool>("intact");
        QTest::newRow("untouched") << 1 << INT_MIN << true;
        // The guard only watches the bytes behind the data; a change at -1 is an ordinary write
        // and must not be reported.
        QTest::newRow("last data byte changed") << 1 << -1 << true;
        for (int i = 0; i < 16; ++i)
            QTest::newRow(qPrintable(QStringLiteral("guard byte %1").arg(i))) << 1 << i << false;
        QTest::newRow("record block, guard byte 0") << 408 << 0 << false;
        QTest::newRow("record block, guard byte 15") << 408 << 15 << false;
        QTest::newRow("record block, last record byte") << 408 << -1 << true;
    }

    void guardBytes() {
        QFETCH(int, unit);
        QFETCH(int, at);
        QFETCH(bool, intact);
        CZRIPC host(kTestBlock, 100, size_t(unit));
        // The position is computed as a signed number because it may lie before the end: with 100
        // bytes, -1 means index 99 and 0 means index 100, the first guard byte. The mapping
        // reaches over the guard, so the write is within it.
        if (at != INT_MIN) host.data()[int64_t(host.dataBytes()) + at] = 0x09;
        // Opened after the change, so the verdict comes from the shared bytes and not from
        // something the creator remembers.
        CZRIPC program(kTestBlock, 0, size_t(unit));
        QCOMPARE(program.memVerify(), intact);
    }

    void lockRecursionAndRelease() {
        CZRIPC block(kTestBlock, 8);
        // The owner word holds the kernel's thread id, which is unique across processes, unlike a
        // pthread handle.
        const uint32_t self = uint32_t(gettid());
        QCOMPARE(currentThreadId(), self);
        QVERIFY(block.tryLock());
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(1, 1, self));
        // The thread that owns the lock gets it again at once, even with no time to wait, and only
        // the recursion count rises. Each success needs its own unlock; the owner is cleared with
        // the last one.
        QVERIFY(block.lock(0));
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(1, 2, self));
        QCOMPARE(block.unlock(), 0);
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(1, 1, self));
        QCOMPARE(block.unlock(), 0);
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(0, 0, kNoLockOwner));
        // An unlock without the lock changes nothing.
        QCOMPARE(block.unlock(), int(kIpcUnlockFailed));
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(0, 0, kNoLockOwner));
        // The free functions take a null record and answer with a failure: a code of its own for
        // unlocking, false for the two ways of locking.
        QCOMPARE(unlockShared(nullptr), int(kIpcNoRecord));
        QVERIFY(!tryLockShared(nullptr));
        QVERIFY(!lockShared(nullptr, 0));
    }

    void lockHeldByAnotherThreadIsRefused() {
        CZRIPC block(kTestBlock, 8);
        uint32_t holder = 0;
        bool taken = false;
        // The holder ends without unlocking, as a host that keeps its lock.
        std::thread([&] {
            // Both variables are plain ones: join orders the thread's writes before the reads
            // below.
            taken = block.tryLock();
            holder = currentThreadId();
        }).join();
        QVERIFY(taken);
        // The lock is just words in a file, so the end of the holding thread does not release it.
        QVERIFY(!block.tryLock());
        QVERIFY(!block.lock(20)); // gives up
        QCOMPARE(block.unlock(), int(kIpcUnlockFailed));
        // The refused attempts must leave no trace: still one level, still the first thread's id.
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(1, 1, holder));
    }

    void lockWaitsForTheHolderToLetGo() {
        CZRIPC block(kTestBlock, 8);
        // Tells the main thread that the lock is held. Without it the main thread could lock first
        // and the test would pass without any waiting.
        std::atomic<bool> taken{false};
        std::thread holder([&] {
            block.tryLock();
            taken = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            block.unlock();
        });
        while (!taken) std::this_thread::yield();
        // The limit is far above the holder's short sleep, so a slow machine does not make the
        // test fail.
        const bool locked = block.lock(60000);
        // Join comes before the checks: a failed QVERIFY returns from the function, and destroying
        // a thread that is still joinable ends the whole program.
        holder.join();
        QVERIFY(locked);
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(1, 1, currentThreadId()));
        QCOMPARE(block.unlock(), 0);
    }

    // Two processes add 10,000 each to a counter in the mapped data, each addition a read, a
    // pause and a write under the lock taken twice: lost additions would show in the total.
    void forkedProcessesCountExactlyUnderTheLock() {
        CZRIPC block(kTestBlock, 16);
        // The 16 bytes hold the 8-byte counter at 0 and the start flag at 8. Both begin at zero
        // because a new block is zeroed.
        auto* counter = reinterpret_cast<uint64_t*>(block.data());
        auto* go = reinterpret_cast<uint32_t*>(block.data() + 8);
        const int perProcess = 10000;
        pid_t children[2];
        for (pid_t& child : children) {
            // The child inherits the mapping, so both processes work on the same counter. Each
            // child must lock under its own thread id; with an id remembered from before the fork,
            // the two would pass for one owner and both get in.
            child = fork();
            if (child == 0) {
                while (!__atomic_load_n(go, __ATOMIC_ACQUIRE)) sched_yield();
                for (int i = 0; i < perProcess; ++i) {
                    // The second call is the recursive one, so the count goes to 2 and takes two
                    // unlocks to clear. Exit code 1 means that locking failed, 2 that unlocking
                    // did, and the parent's comparison prints the code.
                    if (!block.lock(60000) || !block.tryLock()) _exit(1);
                    const uint64_t v = __atomic_load_n(counter, __ATOMIC_RELAXED);
                    // Gives up the processor between read and write in 625 of the 10,000 rounds,
                    // which makes an overlap likely if the lock did not hold.
                    if (i % 16 == 0) sched_yield();
                    __atomic_store_n(counter, v + 1, __ATOMIC_RELAXED);
                    if (block.unlock() != 0 || block.unlock() != 0) _exit(2);
                }
                _exit(0); // no destructors: the block's files belong to the parent
            }
        }
        // Lets both children start together, after both have been forked; otherwise the first
        // might be done before the second exists. The release store pairs with the acquire load in
        // their wait loop.
        __atomic_store_n(go, 1u, __ATOMIC_RELEASE);
        for (pid_t child : children) {
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            // False for a child killed by a signal, whose exit status would mean nothing.
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        // 2 × 10,000 = 20,000; a single overlapping read and write would leave it lower.
        QCOMPARE(*counter, uint64_t(2 * perProcess));
        QCOMPARE(lockWords(kTestBlock), lockWordsOf(0, 0, kNoLockOwner));
    }

    void exchangeFolderFollowsTheEnvironment_data() {
        QTest::addColumn<QByteArray>("tmp"); // a null value: unset
        QTest::addColumn<QByteArray>("tmpdir");
        QTest::addColumn<QByteArray>("username");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("root");
        // A default QByteArray is null while QByteArray("") is only empty. The test relies on the
        // difference to tell an unset variable from one set to nothing.
        const QByteArray unset;
        const QString uid = QString::number(getuid());
        QTest::newRow("TMP and USERNAME")
            << QByteArray("/t1") << QByteArray("/t2") << QByteArray("ann") << QByteArray("bob")
            << "/t1/boost_interprocess_ann";
        // An empty TMP must count as unset; taken literally it would put the folder directly under
        // "/".
        QTest::newRow("empty TMP falls to TMPDIR")
            << QByteArray("") << QByteArray("/t2") << QByteArray("ann") << QByteArray("bob")
            << "/t2/boost_interprocess_ann";
        QTest::newRow("neither TMP nor TMPDIR") << unset << QByteArray("") << QByteArray("ann")
                                                << unset << "/tmp/boost_interprocess_ann";
        QTest::newRow("USER without USERNAME") << QByteArray("/t1") << unset << unset
                                               << QByteArray("bob") << "/t1/boost_interprocess_bob";
        // A slash in the name would make extra path components, here "boost_interprocess_.." and
        // "ann", so the name is passed over and USER is used.
        QTest::newRow("USERNAME with a slash") << QByteArray("/t1") << unset << QByteArray("../ann")
                                               << QByteArray("bob") << "/t1/boost_interprocess_bob";
        // With neither name usable, the numeric user id takes its place.
        QTest::newRow("no user name") << QByteArray("/t1") << unset << QByteArray("") << unset
                                      << "/t1/boost_interprocess_" + uid;
    }

    void exchangeFolderFollowsTheEnvironment() {
        QFETCH(QByteArray, tmp);
        QFETCH(QByteArray, tmpdir);
        QFETCH(QByteArray, username);
        QFETCH(QByteArray, user);
        QFETCH(QString, root);
        // TMPDIR is saved because the rows overwrite it for the whole process.
        const QByteArray savedTmpdir = qgetenv("TMPDIR");
        const std::pair<const char*, QByteArray> values[] = {
            {"TMP", tmp}, {"TMPDIR", tmpdir}, {"USERNAME", username}, {"USER", user}};
        for (const auto& v : values) {
            if (v.second.isNull())
                qunsetenv(v.first);
            else
                qputenv(v.first, v.second);
        }
        // Both paths are fetched while the row's variables are in force, and TMPDIR is put back
        // before the comparisons, since a failing QCOMPARE returns at once and would skip the
        // restoring.
        const QString got = QString::fromStdString(exchangeRootPath());
        const QString folder = QString::fromStdString(exchangeFolderPath());
        qputenv("TMPDIR", savedTmpdir);
        QCOMPARE(got, root);
        QCOMPARE(folder, root + "/Brisolt_IPC");
    }

    void foldersAreMadePrivate() {
        // Creating a block is what makes both folders here.
        CZRIPC block(kTestBlock, 8);
        for (const QString& dir : {QFileInfo(exchangeFolder()).path(), exchangeFolder()}) {
            struct stat st;
            // lstat looks at the entry itself, so a link to a folder would fail the S_ISDIR check
            // where stat would follow it.
            QCOMPARE(lstat(QFile::encodeName(dir).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(int(st.st_mode & 0777), 0700);
            QCOMPARE(st.st_uid, geteuid());
        }
    }

    // Refused, with the folder and the reason for whoever must put it right.
    void unsafeFoldersAreRefused_data() {
        QTest::addColumn<int>("trap");
        QTest::addColumn<bool>("namesRoot"); // the root is refused, not the exchange folder
        QTest::addColumn<QString>("reason");
        const QString link = " is not a folder but a link or a file";
        const QString others = " may be written by other users";
        // One kind of trap at a time, at the root or one level below, so each row shows that this
        // level gets this check.
        QTest::newRow("root is a link") << int(RootIsLink) << true << link;
        QTest::newRow("exchange folder is a link") << int(FolderIsLink) << false << link;
        QTest::newRow("root writable by others") << int(RootWritableByOthers) << true << others;
        QTest::newRow("exchange folder writable by others")
            << int(FolderWritableByOthers) << false << others;
        QTest::newRow("root is a file") << int(RootIsFile) << true << link;
        QTest::newRow("root of another user")
            << int(RootOfAnotherUser) << true << " belongs to another user (uid 65534)";
    }

    void unsafeFoldersAreRefused() {
        QFETCH(int, trap);
        QFETCH(bool, namesRoot);
        QFETCH(QString, reason);
        const QString root = QFileInfo(exchangeFolder()).path();
        // The target of the links lies beside the root and is an ordinary folder, so the link
        // itself is the reason for the refusal. It also shows at the end whether something was
        // written through the link.
        const QString outside = QFileInfo(root).path() + "/outside";
        QDir().mkpath(outside);
        switch (trap) {
        case RootIsLink:
            QVERIFY(QFile::link(outside, root));
            break;
        case FolderIsLink:
            QDir().mkpath(root);
            QVERIFY(QFile::link(outside, exchangeFolder()));
            break;
        case RootWritableByOthers:
            makePrivateFolders();
            QCOMPARE(chmod(QFile::encodeName(root).constData(), 0777), 0);
            break;
        case FolderWritableByOthers:
            makePrivateFolders();
            // 0770 leaves out everyone but the group: write permission for the group alone is
            // enough for a refusal.
            QCOMPARE(chmod(QFile::encodeName(exchangeFolder()).constData(), 0770), 0);
            break;
        case RootIsFile:
            writeFile(root, "not a folder");
            break;
        case RootOfAnotherUser:
            makePrivateFolders();
            // Only root may give a folder away, so without that right the row is skipped rather
            // than failed.
            if (chown(QFile::encodeName(root).constData(), 65534, 65534) != 0)
                QSKIP("giving a folder to another user needs root");
            break;
        }
        std::string why;
        QCOMPARE(openFailure(kPixelBlockName, 1, &why), int(kIpcOpenFailed));
        // The message names the folder at fault, which is the root or the exchange folder
        // depending on where the trap was set.
        QCOMPARE(QString::fromStdString(why),
                 "the exchange folder " + (namesRoot ? root : exchangeFolder()) + reason);
        // A host that wants to create a block is refused as well, with a different code than an
        // opener gets.
        QCOMPARE(createFailure(kPixelBlockName, 64), int(kIpcLayerFailed));
        QCOMPARE(entriesOf(outside), QStringList());
    }

    // Other programs keep their files in the shared folders, and links there lead elsewhere: a
    // whole run of the three blocks removes its six files and nothing else.
    void cleanUpRemovesOnlyTheBlockFiles() {
        const QString root = QFileInfo(exchangeFolder()).path();
        const QString outside = QFileInfo(root).path() + "/outside";
        QDir().mkpath(outside);
        writeFile(outside + "/precious.txt", "keep me");
        writeFile(outside + "/target.dat", "target");
        // The folders must exist before the blocks do, so that the foreign files are already there
        // when creation and teardown run.
        makePrivateFolders();
        writeFile(root + "/other-program.lock", "theirs");
        QDir().mkpath(root + "/other-folder");
        writeFile(root + "/other-folder/inside.txt", "theirs too");
        writeFile(root + "/.keep", "");
        QVERIFY(QFile::link(outside, root + "/link-to-outside"));
        writeFile(exchangeFolder() + "/foreign.dat", "foreign");
        QVERIFY(QFile::link(outside + "/target.dat", exchangeFolder() + "/link-to-target"));
        {
            // Three hosts and three openers on the same files. Destruction runs in reverse order,
            // openers first, so the hosts' teardown has to cope with files that are already gone.
            CZRIPCParams hostParam(kParamBlockName, 1);
            CZRIPC hostPixels(kPixelBlockName, 300);
            CZRIPC hostProfile(kProfileBlockName, 10);
            CZRIPCParams param(kParamBlockName);
            CZRIPC pixels(kPixelBlockName, 0);
            CZRIPC profile(kProfileBlockName, 0);
        }
        for (const char* name : {kParamBlockName, kPixelBlockName, kProfileBlockName})
            QVERIFY2(!blockFilesExist(name), name);
        // Both folders stay, as does everything that was in them; a teardown that emptied or
        // removed a folder would show here.
        QCOMPARE(entriesOf(root), QStringList({".keep", "Brisolt_IPC", "link-to-outside",
                                               "other-folder", "other-program.lock"}));
        QCOMPARE(entriesOf(exchangeFolder()), QStringList({"foreign.dat", "link-to-target"}));
        QVERIFY(QFileInfo(root + "/link-to-outside").isSymLink());
        QVERIFY(QFileInfo(exchangeFolder() + "/link-to-target").isSymLink());
        QCOMPARE(readFile(root + "/other-program.lock"), QByteArray("theirs"));
        QCOMPARE(readFile(root + "/other-folder/inside.txt"), QByteArray("theirs too"));
        QCOMPARE(readFile(exchangeFolder() + "/foreign.dat"), QByteArray("foreign"));
        // The links lead here, so a removal that followed them would be missing a file from this
        // list.
        QCOMPARE(entriesOf(outside), QStringList({"precious.txt", "target.dat"}));
        QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("keep me"));
        QCOMPARE(readFile(outside + "/target.dat"), QByteArray("target"));
    }

    // Links in the place of a block's files: the program refuses them; a host's creation
    // replaces the links themselves; the files they point at never change.
    void linksNamedLikeABlockAreNeverFollowed() {
        const QString outside = QFileInfo(QFileInfo(exchangeFolder()).path()).path() + "/outside";
        QDir().mkpath(outside);
        // The sizes fit each other: 100 data bytes and 16 for the guard make 116, and the
        // companion says 100. A check of sizes alone would accept these files, so the refusal has
        // to come from the links.
        const QByteArray data(116, 'd');
        QByteArray info(24, '\0');
        info[0] = char(100);
        // Bytes 16 to 19 are the owner word; the lock and recursion words before it stay zero, so
        // the record describes a free lock.
        info[16] = info[17] = info[18] = info[19] = char(0xFF);
        writeFile(outside + "/data", data);
        writeFile(outside + "/info", info);
        makePrivateFolders();
        QVERIFY(QFile::link(outside + "/data", blockFile(kPixelBlockName)));
        QVERIFY(QFile::link(outside + "/info", companionFile(kPixelBlockName)));

        QCOMPARE(openFailure(kPixelBlockName), int(kIpcOpenFailed));
        // A refused open leaves the links where they are; removing them is left to a creating
        // host.
        QVERIFY(QFileInfo(blockFile(kPixelBlockName)).isSymLink());
        QVERIFY(QFileInfo(companionFile(kPixelBlockName)).isSymLink());
        {
            // A creation that opened the existing names would write through the links, into the
            // files outside.
            CZRIPC host(kPixelBlockName, 64);
            QVERIFY(!QFileInfo(blockFile(kPixelBlockName)).isSymLink());
            QVERIFY(!QFileInfo(companionFile(kPixelBlockName)).isSymLink());
        }
        // Checked after the host is gone, so this covers its teardown as well as its creation.
        QCOMPARE(readFile(outside + "/data"), data);
        QCOMPARE(readFile(outside + "/info"), info);
    }

    // Removing by name would take another run's new block; only the files opened go.
    void teardownSparesAFileThatTookTheBlocksPlace() {
        CZRIPC host(kPixelBlockName, 64);
        {
            CZRIPC program(kPixelBlockName, 0);
            // Written under another name and then renamed: writing to the block's own name would
            // change the opened file in place, while the rename puts a different file there and
            // the opened one loses its name.
            writeFile(exchangeFolder() + "/newer", "newer block");
            QCOMPARE(::rename(QFile::encodeName(exchangeFolder() + "/newer").constData(),
                              QFile::encodeName(blockFile(kPixelBlockName)).constData()),
                     0);
        }
        // The host is still alive here, so what happened to the files is the doing of the
        // program's teardown. It left the replaced data file alone and removed the companion,
        // which was still the one it had opened.
        QCOMPARE(readFile(blockFile(kPixelBlockName)), QByteArray("newer block"));
        QVERIFY(!QFileInfo::exists(companionFile(kPixelBlockName)));
    }

    void openChecksTheFilesAgainstTheRecordedSize_data() {
        QTest::addColumn<qint64>("infoBytes");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<qint64>("dataFileBytes");
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("opens");
        QTest::newRow("whole byte block") << qint64(24) << quint64(100) << qint64(116) << 1 << true;
        // The files may be longer than the record asks for; only too short is refused.
        QTest::newRow("data file longer than needed")
            << qint64(24) << quint64(100) << qint64(200) << 1 << true;
        // An empty block still needs its 16 guard bytes, which is why the row with an empty data
        // file does not open.
        QTest::newRow("empty byte block") << qint64(24) << quint64(0) << qint64(16) << 1 << true;
        QTest::newRow("companion longer than its record")
            << qint64(32) << quint64(100) << qint64(116) << 1 << true;
        QTest::newRow("companion shorter than its record")
            << qint64(20) << quint64(100) << qint64(116) << 1 << false;
        QTest::newRow("data without its guard")
            << qint64(24) << quint64(100) << qint64(100) << 1 << false;
        QTest::newRow("data one byte short")
            << qint64(24) << quint64(100) << qint64(115) << 1 << false;
        QTest::newRow("empty data file") << qint64(24) << quint64(0) << qint64(0) << 1 << false;
        // One record of 408 bytes and the guard make 424, so 423 in the next row is one short.
        QTest::newRow("record block with its record")
            << qint64(24) << quint64(1) << qint64(424) << 408 << true;
        QTest::newRow("record block one byte short")
            << qint64(24) << quint64(1) << qint64(423) << 408 << false;
        // 2^62 × 408 is a multiple of 2^64 and wraps to 0. With the guard that would ask for only
        // 16 bytes, and the file of 424 would pass if the multiplication were not checked.
        QTest::newRow("record count that overflows")
            << qint64(24) << (quint64(1) << 62) << qint64(424) << 408 << false;
        // Here the addition is the trap: 2^64 - 1 plus the 16 guard bytes wraps to 15, less than
        // the 116 bytes present.
        QTest::newRow("byte size that overflows")
            << qint64(24) << ~quint64(0) << qint64(116) << 1 << false;
    }

    void openChecksTheFilesAgainstTheRecordedSize() {
        QFETCH(qint64, infoBytes);
        QFETCH(quint64, size);
        QFETCH(qint64, dataFileBytes);
        QFETCH(int, unit);
        QFETCH(bool, opens);
        // The two files are written by hand, as the class itself would not make mismatched ones.
        writeRawBlock(kTestBlock, size, dataFileBytes, infoBytes);
        if (opens) {
            CZRIPC block(kTestBlock, 0, size_t(unit));
            QCOMPARE(quint64(block.size()), size);
            QCOMPARE(block.dataBytes(), uint64_t(size) * uint64_t(unit));
        } else {
            std::string why;
            QCOMPARE(openFailure(kTestBlock, unit, &why), int(kIpcOpenFailed));
            // The message begins with the block's name, which holds for the data file and for the
            // companion, whose name only adds to it.
            QVERIFY2(QString::fromStdString(why).startsWith(kTestBlock), why.c_str());
            // A block that did not open is left alone.
            QVERIFY(QFileInfo::exists(blockFile(kTestBlock)));
            QVERIFY(QFileInfo::exists(companionFile(kTestBlock)));
        }
    }

    void openRefusesMissingOrOddFiles_data() {
        QTest::addColumn<int>("odd");
        QTest::addColumn<QString>("why");
        QTest::newRow("no companion file") << int(NoCompanion) << "__zrq_blockInfo is missing";
        QTest::newRow("no data file") << int(NoDataFile) << "__zrq_block is missing";
        // The reason in brackets is the system's own text for the error.
        QTest::newRow("a folder in place of the data")
            << int(FolderAsData) << "__zrq_block cannot be opened (Is a directory)";
        QTest::newRow("a fifo in place of the data")
            << int(FifoAsData) << "__zrq_block is not a regular file";
        // With both files gone the companion is the one reported, so it is looked for first.
        QTest::newRow("no block at all") << int(EmptyFolder) << "__zrq_blockInfo is missing";
    }

    void openRefusesMissingOrOddFiles() {
        QFETCH(int, odd);
        QFETCH(QString, why);
        // Starts from a block that would open, 100 + 16 = 116 bytes, so the one change made below
        // is the reason for the refusal.
        writeRawBlock(kTestBlock, 100, 116);
        switch (odd) {
        case NoCompanion:
            QFile::remove(companionFile(kTestBlock));
            break;
        case NoDataFile:
            QFile::remove(blockFile(kTestBlock));
            break;
        case FolderAsData:
            // The file has to go first, because neither a folder nor a fifo can be made under a
            // name that is taken.
            QFile::remove(blockFile(kTestBlock));
            QDir().mkpath(blockFile(kTestBlock));
            break;
        case FifoAsData:
            QFile::remove(blockFile(kTestBlock));
            QCOMPARE(mkfifo(QFile::encodeName(blockFile(kTestBlock)).constData(), 0600), 0);
            break;
        case EmptyFolder:
            QFile::remove(blockFile(kTestBlock));
            QFile::remove(companionFile(kTestBlock));
            break;
        }
        std::string said;
        QCOMPARE(openFailure(kTestBlock, 1, &said), int(kIpcOpenFailed));
        QCOMPARE(QString::fromStdString(said), why);
    }

    void hostImageFits_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rowBytes");
        QTest::addColumn<int>("depth");
        QTest::addColumn<quint64>("blockBytes");
        QTest::addColumn<bool>("fits");
        // Three channels of one byte: 10 × 3 = 30 bytes for a row, and 4 rows make 120. With depth
        // 2 a sample has two bytes, so the same image needs 60 and 240.
        QTest::newRow("exact 8-bit") << 10 << 4 << 30 << 1 << quint64(120) << true;
        QTest::newRow("padded rows") << 10 << 4 << 35 << 1 << quint64(140) << true;
        QTest::newRow("exact 16-bit") << 10 << 4 << 60 << 2 << quint64(240) << true;
        QTest::newRow("16-bit rows padded to an even length")
            << 10 << 4 << 64 << 2 << quint64(256) << true;
        // 61 bytes are enough for the 60 of a row and 61 × 4 = 244 fills the block, so the odd
        // length alone is the fault: every second row would start in the middle of a 16-bit
        // sample.
        QTest::newRow("16-bit rows of odd length") << 10 << 4 << 61 << 2 << quint64(244) << false;
        QTest::newRow("block larger than the image") << 1 << 1 << 3 << 1 << quint64(1000) << true;
        // A row needs 300,000 bytes and has 30. The next row corrects rowBytes, so there the block
        // is what is too small: 1,200,000 bytes against 120.
        QTest::newRow("oversized width") << 100000 << 4 << 30 << 1 << quint64(120) << false;
        QTest::newRow("oversized width with matching rows")
            << 100000 << 4 << 300000 << 1 << quint64(120) << false;
        QTest::newRow("rows shorter than a pixel row")
            << 10 << 4 << 29 << 1 << quint64(120) << false;
        QTest::newRow("16-bit rows of 8-bit length") << 10 << 4 << 30 << 2 << quint64(240) << false;
        QTest::newRow("block one byte short") << 10 << 4 << 30 << 1 << quint64(119) << false;
        // 5 × 30 = 150 bytes, more than the 120 of the block.
        QTest::newRow("too many rows") << 10 << 5 << 30 << 1 << quint64(120) << false;
        QTest::newRow("zero width") << 0 << 4 << 30 << 1 << quint64(120) << false;
        QTest::newRow("negative height") << 10 << -4 << 30 << 1 << quint64(120) << false;
        QTest::newRow("negative row bytes") << 10 << 4 << -30 << 1 << quint64(120) << false;
        QTest::newRow("unknown depth") << 10 << 4 << 30 << 3 << quint64(120) << false;
        // The width times 3 is 2147483646, which just fits into rowBytes. INT_MAX × INT_MAX is
        // 2^62 - 2^32 + 1, whose low 32 bits are 1, so a product cut to 32 bits would match the
        // block of one byte.
        QTest::newRow("sizes whose product overflows 32 bits")
            << INT_MAX / 3 << INT_MAX << INT_MAX << 1 << quint64(1) << false;
    }

    void hostImageFits() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, rowBytes);
        QFETCH(int, depth);
        QFETCH(quint64, blockBytes);
        QFETCH(bool, fits);
        // The function returns the reason for a mismatch as text, so an empty answer means that
        // the image fits.
        QCOMPARE(::hostImageMismatch(width, height, rowBytes, depth, blockBytes).empty(), fits);
    }

    void hostProfileFits_data() {
        QTest::addColumn<int>("iccSize");
        QTest::addColumn<quint64>("blockBytes");
        QTest::addColumn<bool>("fits");
        QTest::newRow("no profile, empty block") << 0 << quint64(0) << true;
        // A size of 0 means that there is no profile, whatever the block holds.
        QTest::newRow("no profile, block with data") << 0 << quint64(500) << true;
        QTest::newRow("negative size means none") << -5 << quint64(0) << true;
        QTest::newRow("whole block") << 500 << quint64(500) << true;
        // The profile may be shorter than its block but not longer, as the row with 501 of 500
        // shows.
        QTest::newRow("part of the block") << 400 << quint64(500) << true;
        QTest::newRow("larger than its block") << 501 << quint64(500) << false;
        QTest::newRow("profile with an empty block") << 1 << quint64(0) << false;
    }

    void hostProfileFits() {
        QFETCH(int, iccSize);
        QFETCH(quint64, blockBytes);
        QFETCH(bool, fits);
        QCOMPARE(::hostProfileMismatch(iccSize, blockBytes).empty(), fits);
    }

    void errorTextIsCutAtACharacterBoundary_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kept");
        const QByteArray a(300, 'a');
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("short") << QByteArray("IPC memory verify fail") << 22;
        // The field has 258 bytes and the last is kept for the NUL, so 257 is the longest text
        // that fits whole.
        QTest::newRow("257 bytes") << a.left(257) << 257;
        QTest::newRow("258 bytes") << a.left(258) << 257;
        QTest::newRow("two-byte character ending at the cut") << a.left(255) + "\xc3\xa9" << 257;
        // 256 + 2 = 258 bytes: a cut at 257 would keep half of the character, so the cut moves
        // back to 256. The row before has one letter less and ends exactly at 257.
        QTest::newRow("two-byte character across the cut") << a.left(256) + "\xc3\xa9" << 256;
        // The cut at 257 would leave two of the three bytes, so both go and 255 remain. The
        // four-byte character below loses three in the same way and leaves 254.
        QTest::newRow("three-byte character across the cut") << a.left(255) + "\xe2\x82\xac" << 255;
        QTest::newRow("four-byte character across the cut")
            << a.left(254) + "\xf0\x9f\x98\x80" << 254;
        // 800 bytes in pairs: 257 is odd and would split a pair, so 256 bytes remain, which is 128
        // characters.
        QTest::newRow("long text of two-byte characters")
            << QString(400, QChar(0xe9)).toUtf8() << 256;
    }

    void errorTextIsCutAtACharacterBoundary() {
        QFETCH(QByteArray, text);
        QFETCH(int, kept);
        HostParamRecord record;
        // Filled with a letter instead of zeros, so bytes that were not cleared, or were touched
        // outside the field, can be told apart.
        std::memset(static_cast<void*>(&record), 'X', sizeof record);
        setHostErrorText(&record, text.constData());
        // Taken by length, so the bytes after the NUL are part of the comparison.
        const QByteArray field(record.errorText, int(sizeof record.errorText));
        QCOMPARE(field.left(kept), text.left(kept));
        // A NUL ends it, the rest of the field is cleared, and nothing beyond is touched.
        QCOMPARE(field.mid(kept), QByteArray(int(sizeof record.errorText) - kept, '\0'));
        // Half a character would be decoded to the replacement character and come back as other
        // bytes, so the round trip proves that the cut left whole characters.
        QCOMPARE(QString::fromUtf8(field.left(kept)).toUtf8(), field.left(kept));
        // The neighbours on both sides still hold the fill: width begins right behind the field
        // and is four times 0x58, the code of 'X', and status is the byte just before it.
        QCOMPARE(record.width, int32_t(0x58585858));
        QCOMPARE(record.status, uint8_t('X'));
    }
};

ZRQ_TEST_MAIN(HostExchangeTest)
#include "hostexchange_test.moc"
