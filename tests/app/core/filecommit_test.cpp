// A file replaced through FileCommit keeps its owner, group, mode and extended attributes as far as
// the saving user may give them, never with more access than before; a new file gets what its
// folder gives new files; nothing another user puts in a shared folder (a link, a pipe, a file)
// steers the save, from its start to the rename; a save over an opened file replaces only that
// file; only a writable regular file is replaced; a save killed at any step leaves a file its
// owner can read; a killed save's temporary file goes at the next save, and nothing else does;
// every refusal names the file or folder.
// Runs as root (as CI does): users and groups are given to fixtures and savers.
#include "acl.h"
#include "filecommit.h"
#include "filetree.h"
#include "smalldisk.h"
#include "zrqtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

using namespace zrqtest;

Q_DECLARE_METATYPE(std::vector<gid_t>)

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kShared = 4242;

QString ownerText(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("missing");
    return QStringLiteral("%1:%2 %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8);
}

bool becomeNobody(const std::vector<gid_t>& groups = {}) {
    ::umask(022);
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(kNobody) == 0 &&
           ::setuid(kNobody) == 0;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// Saves "new" at `path` (over the file `opened` only, when known): "saved" or the reason.
QString saveNew(const QString& path, const FileIdentity& opened = {}) {
    FileCommit file(path);
    file.requireFile(opened);
    const bool saved = file.open() && file.write("new", 3) && file.commit();
    return saved ? QStringLiteral("saved") : QString::fromStdString(file.error());
}

// The file at `path` held, as the reader holds the photo it opened.
FileIdentity identityAt(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const FileIdentity identity = heldIdentity(fd);
    if (fd >= 0) ::close(fd);
    return identity;
}

// Hidden names in a folder: temporary files left behind.
QStringList hiddenIn(const QString& folder) {
    return QDir(folder).entryList({".*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// What is at a path, for comparing before and after: its type, owner, mode and content.
QString stateOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("missing");
    const QString type = S_ISREG(st.st_mode)    ? "file"
                         : S_ISFIFO(st.st_mode) ? "pipe"
                         : S_ISSOCK(st.st_mode) ? "socket"
                         : S_ISCHR(st.st_mode)  ? "device"
                                                : "other";
    return type + " " + ownerText(path) +
           (S_ISREG(st.st_mode) ? " " + QString::fromLatin1(contentOf(path)) : QString());
}

// A listening-free socket bound at `path`.
bool makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A file with its content, owner and mode.
bool makeFile(const QString& path, const QByteArray& content, uid_t owner, mode_t mode) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) return false;
    f.close();
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), owner, owner) == 0 && ::chmod(name.constData(), mode) == 0;
}

// Sets or clears a folder's append-only flag; the system's error number, 0 when it took it.
int setAppendOnly(const QString& folder, bool on) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    int error = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) error = errno;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    if (!error && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    if (fd >= 0) ::close(fd);
    return error;
}

// A save killed at `moment`, in a process of its own; nothing comes back.
void saveKilledAt(const QString& path, const QString& moment) {
    zrqtest::inChild(
        [moment] {
            const auto kill = [](const QByteArray&) { ::raise(SIGKILL); };
            if (moment == "after the sync") FileCommit::setAfterSync(kill);
            if (moment == "after the handover") FileCommit::setAfterHandover(kill);
            if (moment == "after the rename") FileCommit::setAfterRename(kill);
            return true;
        },
        [&path] { return saveNew(path); }, 20000);
}

// The links of a fixture: "path>target@owner", path relative to the fixture's base.
struct Link {
    QString path, target;
    uid_t owner;
};

std::vector<Link> linksOf(const QStringList& specs) {
    std::vector<Link> links;
    for (const QString& spec : specs) {
        const QString path = spec.section('>', 0, 0);
        const QString rest = spec.section('>', 1);
        links.push_back({path, rest.section('@', 0, 0), rest.section('@', 1).toUInt()});
    }
    return links;
}

} // namespace

class FileCommitTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        FileCommit::setFaults({});
        FileCommit::setAfterSync({});
        FileCommit::setAfterHandover({});
        FileCommit::setAfterRename({});
    }

    void ownersKept_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<uint>("owner");
        QTest::addColumn<uint>("group");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("asRoot"); // else as nobody in these groups
        QTest::addColumn<std::vector<gid_t>>("saverGroups");
        QTest::addColumn<QString>("after");

        QTest::newRow("root saves another user's photo")
            << true << uint(kNobody) << uint(kNobody) << 0640u << true << std::vector<gid_t>{}
            << "65534:65534 640";
        QTest::newRow("root saves a group-shared file")
            << true << uint(kNobody) << uint(kShared) << 0660u << true << std::vector<gid_t>{}
            << "65534:4242 660";
        QTest::newRow("a member of the file's group keeps the group")
            << true << 0u << uint(kShared) << 0666u << false << std::vector<gid_t>{kShared}
            << "65534:4242 666";
        // The saver's own group gets none of the bits meant for the file's group.
        QTest::newRow("outside the file's group the file becomes the saver's")
            << true << 0u << uint(kShared) << 0666u << false << std::vector<gid_t>{}
            << "65534:65534 606";
        QTest::newRow("a group-readable file of a group the saver is not in")
            << true << uint(kNobody) << uint(kShared) << 0640u << false << std::vector<gid_t>{}
            << "65534:65534 600";
        QTest::newRow("another user's set-user file keeps no set-user bit")
            << true << 0u << 0u << 04766u << false << std::vector<gid_t>{} << "65534:65534 706";
        // Written before the mode is given: the kernel clears set-group on a write by a user
        // without the right to keep it.
        QTest::newRow("the saver's own set-group file keeps its bit")
            << true << uint(kNobody) << uint(kNobody) << 02775u << false << std::vector<gid_t>{}
            << "65534:65534 2775";
        QTest::newRow("a new file is the saver's")
            << false << 0u << 0u << 0u << false << std::vector<gid_t>{kShared} << "65534:65534 644";
    }

    void ownersKept() {
        QFETCH(bool, existing);
        QFETCH(uint, owner);
        QFETCH(uint, group);
        QFETCH(uint, mode);
        QFETCH(bool, asRoot);
        QFETCH(std::vector<gid_t>, saverGroups);
        QFETCH(QString, after);
        if (::geteuid() != 0) QSKIP("giving files to other users needs root");

        // A folder every saver may write into, outside the test's private one.
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-owners-XXXXXX"));
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QString path = dir.path() + "/photo.jpg";
        const QByteArray target = QFile::encodeName(path);
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
            f.close();
            QVERIFY(::chown(target.constData(), owner, group) == 0);
            QVERIFY(::chmod(target.constData(), mode) == 0);
        }

        const auto save = [&path] { return saveNew(path); };
        const QString said =
            asRoot ? save()
                   : zrqtest::inChild([&saverGroups] { return becomeNobody(saverGroups); }, save);
        QCOMPARE(said, QStringLiteral("saved"));
        QCOMPARE(ownerText(path), after);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});
    }

    // In a sticky folder everybody writes to, a link is followed only when it is the saver's or
    // the folder owner's, whatever the machine's own protection says; elsewhere links are
    // followed as before. A chain is resolved to the real file, which alone is replaced.
    void linksInSharedFolders_data() {
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<uint>("folderOwner");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("saveAt");
        QTest::addColumn<QString>("said");     // "saved", or the start of the reason
        QTest::addColumn<QString>("replaced"); // the file that holds "new" afterwards

        const QString refused = "Not following the symbolic link ";
        const QString secret = "private/secret.jpg";
        QTest::newRow("another user's link in a shared folder")
            << 01777u << 0u << QStringList{"shared/shot.jpg>../private/secret.jpg@65534"}
            << "shared/shot.jpg" << refused << "";
        QTest::newRow("another user's dangling link")
            << 01777u << 0u << QStringList{"shared/shot.jpg>../private/new.jpg@65534"}
            << "shared/shot.jpg" << refused << "";
        QTest::newRow("another user's link on the way to a folder")
            << 01777u << 0u << QStringList{"shared/album>../private@65534"}
            << "shared/album/secret.jpg" << refused << "";
        QTest::newRow("a chain through another user's link")
            << 01777u << 0u
            << QStringList{"shared/shot.jpg>hop.jpg@0", "shared/hop.jpg>/PRIVATE/secret.jpg@65534"}
            << "shared/shot.jpg" << refused << "";
        QTest::newRow("a loop") << 01777u << 0u
                                << QStringList{"shared/shot.jpg>loop.jpg@0",
                                               "shared/loop.jpg>shot.jpg@0"}
                                << "shared/shot.jpg"
                                << "the symbolic link BASE/shared/"
                                << "";
        QTest::newRow("the saver's own link in a shared folder")
            << 01777u << 0u << QStringList{"shared/shot.jpg>../private/secret.jpg@0"}
            << "shared/shot.jpg"
            << "saved" << secret;
        QTest::newRow("the folder owner's link")
            << 01777u << uint(kNobody) << QStringList{"shared/shot.jpg>../private/secret.jpg@65534"}
            << "shared/shot.jpg"
            << "saved" << secret;
        QTest::newRow("another user's link in a folder that is not shared")
            << 0755u << 0u << QStringList{"shared/shot.jpg>../private/secret.jpg@65534"}
            << "shared/shot.jpg"
            << "saved" << secret;
        QTest::newRow("a chain of the saver's links, absolute and relative")
            << 01777u << 0u
            << QStringList{"shared/shot.jpg>album/hop.jpg@0", "shared/album>/PRIVATE@0",
                           "private/hop.jpg>./secret.jpg@0"}
            << "shared/shot.jpg"
            << "saved" << secret;
        QTest::newRow("the saver's dangling link makes the file it names")
            << 01777u << 0u << QStringList{"shared/shot.jpg>../private/new.jpg@0"}
            << "shared/shot.jpg"
            << "saved"
            << "private/new.jpg";
    }

    void linksInSharedFolders() {
        QFETCH(uint, folderMode);
        QFETCH(uint, folderOwner);
        QFETCH(QStringList, links);
        QFETCH(QString, saveAt);
        QFETCH(QString, said);
        QFETCH(QString, replaced);
        if (::geteuid() != 0) QSKIP("links of other users need root");

        QTemporaryDir dir(QStringLiteral("/tmp/zrq-links-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString base = dir.path();
        const auto at = [&base](const QString& relative) {
            return QFile::encodeName(base + "/" + relative);
        };
        QVERIFY(QDir(base).mkdir("shared") && QDir(base).mkdir("private"));
        QVERIFY(::chmod(at("shared"), folderMode) == 0);
        QVERIFY(::chown(at("shared"), folderOwner, folderOwner) == 0);
        QVERIFY(::chmod(at("private"), 0700) == 0);
        {
            QFile f(base + "/private/secret.jpg");
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("secret") == 6);
        }
        QVERIFY(::chmod(at("private/secret.jpg"), 0600) == 0);
        const std::vector<Link> fixture = linksOf(links);
        for (const Link& l : fixture) {
            QString target = l.target;
            target.replace("/PRIVATE", base + "/private");
            QVERIFY(::symlink(QFile::encodeName(target).constData(), at(l.path)) == 0);
            QVERIFY(::lchown(at(l.path), l.owner, l.owner) == 0);
        }
        const auto linkTexts = [&] {
            QStringList texts;
            for (const Link& l : fixture) texts << QFile::symLinkTarget(base + "/" + l.path);
            return texts;
        };
        const QStringList before = linkTexts();

        const QString outcome = saveNew(base + "/" + saveAt);
        QVERIFY2(outcome.startsWith(QString(said).replace("BASE", base)), qPrintable(outcome));
        QCOMPARE(contentOf(base + "/private/secret.jpg"),
                 QByteArray(replaced == "private/secret.jpg" ? "new" : "secret"));
        if (!replaced.isEmpty()) QCOMPARE(contentOf(base + "/" + replaced), QByteArray("new"));
        QCOMPARE(QFileInfo::exists(base + "/private/new.jpg"), replaced == "private/new.jpg");
        // Every link is still the link it was.
        QCOMPARE(linkTexts(), before);
        QCOMPARE(hiddenIn(base + "/shared"), QStringList());
        QCOMPARE(hiddenIn(base + "/private"), QStringList());
    }

    // Once the data is written the temporary file is read back through its own descriptor, and
    // renamed only while its name still holds it: a named pipe put in its place is neither
    // waited on nor moved over the target.
    void pipeInTheTemporaryFilesPlace() {
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-pipe-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.path() + "/photo.jpg";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
        }
        const QString said = zrqtest::inChild(
            [] {
                FileCommit::setAfterSync([](const QByteArray& temporary) {
                    ::unlink(temporary.constData());
                    ::mkfifo(temporary.constData(), 0666);
                });
                return true;
            },
            [&path] { return saveNew(path); }, 20000);
        QVERIFY2(said.contains("was replaced by another file"), qPrintable(said));
        QCOMPARE(contentOf(path), QByteArray("old"));
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode));
    }

    // A save holds a lock on its temporary file. The next save of the same target removes the
    // hidden temporary files of that target that no save holds (a killed save's), and leaves
    // those in use, another user's and other targets' alone, and every file it did not make,
    // however its name looks.
    void abandonedTemporaries_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a killed save's") << "killed" << true;
        QTest::newRow("a live save's") << "live" << false;
        QTest::newRow("another user's killed save's") << "nobody" << false;
        QTest::newRow("another file's killed save's") << "other" << false;
        QTest::newRow("the user's own hidden backup") << ".photo.jpg.backup" << false;
        QTest::newRow("the user's own hidden edit") << ".photo.jpg.edited" << false;
        QTest::newRow("another copier's half-written file") << ".photo.jpg.a1B2c3" << false;
    }

    void abandonedTemporaries() {
        QFETCH(QString, left);
        QFETCH(bool, removed);
        if (left == "nobody" && ::geteuid() != 0) QSKIP("another user's file needs root");
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-stale-XXXXXX"));
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
        const QString path = dir.path() + "/photo.jpg";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
        const auto killedSave = [](const QString& target) {
            return [target] {
                FileCommit file(target);
                if (file.open() && file.write("half", 4)) ::raise(SIGKILL);
                return QStringLiteral("not killed");
            };
        };
        std::unique_ptr<FileCommit> live;
        if (left == "live") {
            live = std::make_unique<FileCommit>(path);
            QVERIFY(live->open() && live->write("live", 4));
        } else if (left == "nobody") {
            // The folder and the photo are theirs, so that they may replace it.
            QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), kNobody, kNobody) == 0);
            QVERIFY(::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
            zrqtest::inChild([] { return becomeNobody(); }, killedSave(path));
        } else if (left.startsWith('.')) {
            QFile f(dir.path() + "/" + left);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("keep") == 4);
        } else {
            zrqtest::inChild([] { return true; },
                             killedSave(left == "other" ? dir.path() + "/photo" : path));
        }
        const QStringList temporaries = hiddenIn(dir.path());
        QCOMPARE(temporaries.size(), 1);

        QCOMPARE(saveNew(path), QStringLiteral("saved"));
        QCOMPARE(contentOf(path), QByteArray("new"));
        QCOMPARE(hiddenIn(dir.path()), removed ? QStringList() : temporaries);
        if (live) {
            // The save that was going on finds the file it began with replaced: it replaces
            // nothing and takes its temporary file away.
            QVERIFY(!live->commit());
            QCOMPARE(live->error(), "the file " + path.toStdString() +
                                        " was replaced by another or removed during the save");
            QCOMPARE(contentOf(path), QByteArray("new"));
            QCOMPARE(hiddenIn(dir.path()), QStringList());
        }
    }

    // Only a regular file the saver may write is replaced: a pipe, socket or device keeps its
    // place and mode; in a sticky shared folder another user's file is not taken over; a file
    // without write permission stays read-only, for root too; a folder the saver cannot write is
    // named. The target stays as it was, and nothing is left beside it.
    void refusedTargets_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<uint>("owner");    // of the target
        QTest::addColumn<uint>("mode");     // of the target
        QTest::addColumn<bool>("asNobody"); // else as root
        QTest::addColumn<QString>("said");  // "saved", or the reason with PATH and DIR

        const QString notRegular = "PATH is not a regular file";
        const QString readOnly = "the file PATH cannot be written: Permission denied";
        QTest::newRow("a named pipe") << "pipe" << 0755u << 0u << 0666u << false << notRegular;
        QTest::newRow("a socket") << "socket" << 0755u << 0u << 0755u << false << notRegular;
        QTest::newRow("a copy of the null device")
            << "device" << 0755u << 0u << 0666u << false << notRegular;
        QTest::newRow("another user's file in a shared folder")
            << "file" << 01777u << uint(kNobody) << 0644u << false
            << "Not replacing PATH: it belongs to the user nobody (uid 65534) in a folder others "
               "may write to";
        QTest::newRow("the saver's own file in a shared folder")
            << "file" << 01777u << uint(kNobody) << 0644u << true << "saved";
        QTest::newRow("another user's file in a folder that is not shared")
            << "file" << 0777u << uint(kNobody) << 0644u << false << "saved";
        QTest::newRow("root's read-only file")
            << "file" << 0755u << 0u << 0444u << false << readOnly;
        QTest::newRow("root's file without any permission")
            << "file" << 0755u << 0u << 0000u << false << readOnly;
        QTest::newRow("the saver's read-only file")
            << "file" << 0777u << uint(kNobody) << 0444u << true << readOnly;
        QTest::newRow("a writable file in a folder the saver cannot write")
            << "file" << 0755u << uint(kNobody) << 0644u << true
            << "the folder DIR cannot be written: Permission denied";
        // Told at the start, not by the rename after the whole save.
        QTest::newRow("the folder owner's file in a sticky folder, for another user")
            << "file" << 01777u << 0u << 0666u << true
            << "Not replacing PATH: the sticky folder DIR lets only the file's owner root (uid 0) "
               "or its own owner root (uid 0) replace it";
    }

    void refusedTargets() {
        QFETCH(QString, kind);
        QFETCH(uint, folderMode);
        QFETCH(uint, owner);
        QFETCH(uint, mode);
        QFETCH(bool, asNobody);
        QFETCH(QString, said);
        if (::geteuid() != 0) QSKIP("other users' files need root");

        QTemporaryDir base(QStringLiteral("/tmp/zrq-refused-XXXXXX"));
        QVERIFY(base.isValid());
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString dir = base.path() + "/album";
        const QString path = dir + "/photo.jpg";
        const QByteArray target = QFile::encodeName(path);
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), folderMode) == 0);
        if (kind == "pipe") {
            QVERIFY(::mkfifo(target.constData(), mode) == 0);
        } else if (kind == "socket") {
            QVERIFY(makeSocket(path));
        } else if (kind == "device") {
            if (::mknod(target.constData(), S_IFCHR | mode, makedev(1, 3)) != 0)
                QSKIP("this machine makes no device nodes");
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
        }
        QVERIFY(::lchown(target.constData(), owner, owner) == 0);
        QVERIFY(::chmod(target.constData(), mode) == 0);
        const QString before = stateOf(path);

        const auto save = [&path] { return saveNew(path); };
        const QString outcome =
            asNobody ? zrqtest::inChild([] { return becomeNobody(); }, save, 20000) : save();
        QString expected = said;
        expected.replace("PATH", path).replace("DIR", dir);
        QCOMPARE(outcome, expected);
        if (said == "saved")
            QCOMPARE(contentOf(path), QByteArray("new"));
        else
            QCOMPARE(stateOf(path), before);
        QCOMPARE(hiddenIn(dir), QStringList());
    }

    // Owner and mode are given before the rename. A step that fails before it leaves the photo
    // as it was; once the photo is the owner's, they may move the temporary file or the saved one
    // away and put something else in its place (here the sticky folder is theirs), which the
    // save does not take for what it saved; a step that fails after the rename says that the
    // photo was replaced and what is lost.
    void failedSteps_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("said"); // PATH and DIR stand for the paths; "..." ends a start
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("owner"); // of the file at the path afterwards

        const QString theirs = "65534:65534 640";
        QTest::newRow("the handover")
            << "handover" << true
            << "the owner and mode of PATH cannot be given to the saved file: Operation not "
               "permitted"
            << QByteArray("old") << theirs;
        QTest::newRow("another file in the temporary file's place")
            << "file before the rename" << true << "the temporary file DIR/.photo.jpg..."
            << QByteArray("old") << theirs;
        QTest::newRow("another file in the saved file's place")
            << "file after the rename" << true
            << "the file PATH was replaced by the saved one, but that was then moved away and "
               "another file put in its place; the old file is lost"
            << QByteArray("evil") << "0:0 644";
        QTest::newRow("a named pipe in the saved file's place")
            << "pipe after the rename" << true
            << "the file PATH was replaced by the saved one, but that was then moved away and "
               "another file put in its place; the old file is lost"
            << QByteArray() << "0:0 666";
        QTest::newRow("the temporary name kept after the hard link")
            << "unlink" << false
            << "the file PATH was saved, but its temporary name DIR/.photo.jpg..."
            << QByteArray("new") << "0:0 644";
    }

    void failedSteps() {
        QFETCH(QString, step);
        QFETCH(bool, existing);
        QFETCH(QString, said);
        QFETCH(QByteArray, content);
        QFETCH(QString, owner);
        if (::geteuid() != 0) QSKIP("handing a file to another user needs root");
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-steps-XXXXXX"));
        QVERIFY(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        QVERIFY(::chmod(folder.constData(), 01777) == 0);
        QVERIFY(::chown(folder.constData(), kNobody, kNobody) == 0);
        const QString path = dir.path() + "/photo.jpg";
        if (existing) QVERIFY(makeFile(path, "old", kNobody, 0640));
        ::umask(022);

        // What the owner does, with the path at that moment.
        const bool pipe = step.startsWith("pipe");
        const auto moveAway = [&](const QByteArray& at) {
            ::rename(at.constData(), folder + "/moved.jpg");
            if (pipe) {
                ::mkfifo(at.constData(), 0666);
                ::chmod(at.constData(), 0666);
            } else {
                QFile f(QFile::decodeName(at));
                if (f.open(QIODevice::WriteOnly)) f.write("evil");
            }
        };
        if (step == "handover") FileCommit::setFaults({-1, 0, 0, false, EPERM});
        if (step == "unlink") FileCommit::setFaults({-1, 0, 0, false, 0, EINVAL, 0, EIO});
        if (step.endsWith("before the rename")) FileCommit::setAfterHandover(moveAway);
        if (step.endsWith("after the rename")) FileCommit::setAfterRename(moveAway);
        const QString outcome = saveNew(path);
        cleanup();

        const QString expected = QString(said).replace("PATH", path).replace("DIR", dir.path());
        if (expected.endsWith("..."))
            QVERIFY2(outcome.startsWith(expected.chopped(3)), qPrintable(outcome));
        else
            QCOMPARE(outcome, expected);
        if (!pipe) QCOMPARE(contentOf(path), content);
        QCOMPARE(ownerText(path), owner);
        if (step == "unlink") {
            // The temporary name is another name of the saved file.
            const QStringList left = hiddenIn(dir.path());
            QCOMPARE(left.size(), 1);
            QVERIFY2(outcome.endsWith(left[0] + " could not be removed: Input/output error"),
                     qPrintable(outcome));
        } else if (step == "handover") {
            QCOMPARE(hiddenIn(dir.path()), QStringList());
        }
    }

    // The photo's extended attributes go with it, its access control list too: a list that keeps
    // a user out keeps them out, and a folder's default list does not open a file that had none.
    // What the saver may not read or set stays behind, unless it is an access list: the save then
    // fails. Attributes that vouch for the old content stay behind.
    void attributesCarried_data() {
        QTest::addColumn<QString>("name"); // "default": the folder's default list
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("fault"); // "read" or "set", failing as the system would
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("kept");

        // Others may read; the user nobody, named in the list, may not.
        const QByteArray keepOut = aclValue("u::rw-,u:65534:---,g::r--,m::r--,o::r--");
        const QByteArray letIn = aclValue("u::rwx,u:65534:rw-,g::r-x,m::rwx,o::r-x");
        const QByteArray stars = "5 stars";
        const QString acl = kAccessAcl;
        QTest::newRow("a user attribute") << "user.rating" << stars << "" << 0 << "saved" << true;
        QTest::newRow("an access list that keeps a user out")
            << acl << keepOut << "" << 0 << "saved" << true;
        QTest::newRow("a folder's default list, where the file had none")
            << "default" << letIn << "" << 0 << "saved" << false;
        QTest::newRow("a measure of the old content")
            << "security.ima" << QByteArray("\x03\x02measure") << "" << 0 << "saved" << false;
        QTest::newRow("a signature of the old content")
            << "security.evm" << QByteArray("\x03\x02signature") << "" << 0 << "saved" << false;
        QTest::newRow("an attribute the saver may not read")
            << "user.rating" << stars << "read" << EACCES << "saved" << false;
        QTest::newRow("an attribute the file system refuses")
            << "user.rating" << stars << "set" << ENOTSUP << "saved" << false;
        QTest::newRow("an access list the file system refuses")
            << acl << keepOut << "set" << ENOTSUP
            << "the extended attribute system.posix_acl_access of PATH cannot be carried over: "
               "Operation not supported"
            << true;
        QTest::newRow("an access list the saver may not read")
            << acl << keepOut << "read" << EACCES
            << "the extended attribute system.posix_acl_access of PATH cannot be carried over: "
               "Permission denied"
            << true;
    }

    void attributesCarried() {
        QFETCH(QString, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, fault);
        QFETCH(int, error);
        QFETCH(QString, said);
        QFETCH(bool, kept);
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-xattr-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.path() + "/photo.jpg";
        QVERIFY(makeFile(path, "old", ::geteuid(), 0644));
        const bool onFolder = name == "default";
        const QByteArray attribute = onFolder ? QByteArray(kAccessAcl) : name.toLatin1();
        const QByteArray at = QFile::encodeName(onFolder ? dir.path() : path);
        const int set = ::setxattr(at.constData(), onFolder ? kDefaultAcl : attribute.constData(),
                                   value.constData(), size_t(value.size()), 0);
        if (set != 0 && errno == ENOTSUP) QSKIP("the file system takes no such attribute");
        QVERIFY2(set == 0, std::strerror(errno));
        const QString before = stateOf(path);
        const QString mode = ownerText(path);
        FileCommit::Faults faults;
        faults.attribute = attribute.toStdString();
        (fault == "read" ? faults.attributeReadError : faults.attributeSetError) = error;
        if (!fault.isEmpty()) FileCommit::setFaults(faults);

        QCOMPARE(saveNew(path), QString(said).replace("PATH", path));
        if (said == "saved") {
            QCOMPARE(contentOf(path), QByteArray("new"));
            QCOMPARE(ownerText(path), mode);
        } else {
            QCOMPARE(stateOf(path), before);
        }
        QCOMPARE(attributeOf(path, attribute), kept ? value : QByteArray("none"));
        QCOMPARE(hiddenIn(dir.path()), QStringList());
    }

    // A save over a file that was opened replaces that file only while its name, links
    // followed, still leads to it; the folder's owner may have put anything in its place since.
    void openedFileOnly_data() {
        QTest::addColumn<uint>("folderMode"); // of the photo's folder, which is nobody's
        QTest::addColumn<QString>("change");  // made by nobody after the photo was opened
        QTest::addColumn<QString>("saveAt");  // the path opened
        QTest::addColumn<QString>("said");

        const QString replaced = "the photo at PATH was replaced since it was opened";
        QTest::newRow("unchanged") << 0755u << "none"
                                   << "photo.jpg"
                                   << "saved";
        QTest::newRow("opened through a link that still leads to it") << 0755u << "none"
                                                                      << "link.jpg"
                                                                      << "saved";
        QTest::newRow("swapped for a link to a root-only file") << 0755u << "link"
                                                                << "photo.jpg" << replaced;
        QTest::newRow("swapped for a link in a sticky folder of the link's owner")
            << 01777u << "link"
            << "photo.jpg" << replaced;
        QTest::newRow("another file in its place") << 0755u << "file"
                                                   << "photo.jpg" << replaced;
        QTest::newRow("the link opened now leads elsewhere") << 0755u << "relink"
                                                             << "link.jpg" << replaced;
        QTest::newRow("removed") << 0755u << "removed"
                                 << "photo.jpg"
                                 << "the photo at PATH was removed since it was opened";
    }

    void openedFileOnly() {
        QFETCH(uint, folderMode);
        QFETCH(QString, change);
        QFETCH(QString, saveAt);
        QFETCH(QString, said);
        if (::geteuid() != 0) QSKIP("another user's folder needs root");
        QTemporaryDir base(QStringLiteral("/tmp/zrq-opened-XXXXXX"));
        QVERIFY(base.isValid());
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString album = base.path() + "/album";
        const QString secret = base.path() + "/private/secret.jpg";
        QVERIFY(QDir().mkpath(album) && QDir().mkpath(base.path() + "/private"));
        QVERIFY(::chown(QFile::encodeName(album).constData(), kNobody, kNobody) == 0);
        QVERIFY(::chmod(QFile::encodeName(album).constData(), folderMode) == 0);
        QVERIFY(::chmod(QFile::encodeName(base.path() + "/private").constData(), 0700) == 0);
        QVERIFY(makeFile(secret, "secret", 0, 0600));
        const QString photo = album + "/photo.jpg";
        QVERIFY(makeFile(photo, "old", kNobody, 0644));
        QVERIFY(QFile::link(photo, album + "/link.jpg"));
        const QString path = album + "/" + saveAt;
        const FileIdentity opened = identityAt(path);
        QVERIFY(opened.known());

        const QByteArray at = QFile::encodeName(change == "relink" ? album + "/link.jpg" : photo);
        const QByteArray to = QFile::encodeName(change == "relink" ? album + "/other.jpg" : secret);
        if (change == "relink") QVERIFY(makeFile(album + "/other.jpg", "other", kNobody, 0644));
        const QString done = zrqtest::inChild(
            [] { return becomeNobody(); },
            [&]() -> QString {
                if (change == "none") return "done";
                ::unlink(at.constData());
                if (change == "file") return makeFile(photo, "theirs", kNobody, 0644) ? "done" : "";
                if (change == "removed") return "done";
                return ::symlink(to.constData(), at.constData()) == 0 ? "done" : "";
            });
        QCOMPARE(done, QStringLiteral("done"));
        const QMap<QString, QByteArray> before = zrqtest::fileTree(base.path());

        QCOMPARE(saveNew(path, opened), QString(said).replace("PATH", path));
        if (said == "saved") {
            QCOMPARE(contentOf(photo), QByteArray("new"));
        } else {
            QCOMPARE(zrqtest::fileTree(base.path()), before);
        }
        QCOMPARE(contentOf(secret), QByteArray("secret"));
    }

    // The rules checked at the start hold until the rename: a new name is taken only while it is
    // free (a file another user makes there meanwhile is kept, also where the file system cannot
    // rename without replacing), and an existing photo is replaced only while its name still
    // holds the file checked at the start.
    void rulesHeldUntilTheRename_data() {
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("change"); // once the data is written
        QTest::addColumn<QString>("system"); // what the file system cannot do
        QTest::addColumn<QString>("said");

        const QString appeared = "another file appeared at PATH during the save and was kept";
        const QString replaced = "the file PATH was replaced by another or removed during the save";
        const QString noRename = "no rename without replacing";
        const QString noLink = "no hard links either";
        QTest::newRow("another user's file at a new name in a shared folder")
            << 01777u << false << "their file"
            << "" << appeared;
        QTest::newRow("the same where renames replace")
            << 01777u << false << "their file" << noRename << appeared;
        QTest::newRow("a new name where renames replace")
            << 01777u << false << "none" << noRename << "saved";
        QTest::newRow("a new name in a shared folder without either")
            << 01777u << false << "none" << noLink
            << "the file system of DIR cannot make PATH without the risk of replacing another "
               "user's file";
        QTest::newRow("a new name in a private folder without either")
            << 0755u << false << "none" << noLink << "saved";
        QTest::newRow("the photo swapped for another file") << 0755u << true << "a file"
                                                            << "" << replaced;
        QTest::newRow("the photo swapped for a named pipe") << 0755u << true << "a pipe"
                                                            << "" << replaced;
        QTest::newRow("the photo swapped for a link to a root-only file")
            << 0755u << true << "a link"
            << "" << replaced;
        QTest::newRow("the photo removed") << 0755u << true << "removed"
                                           << "" << replaced;
    }

    void rulesHeldUntilTheRename() {
        QFETCH(uint, folderMode);
        QFETCH(bool, existing);
        QFETCH(QString, change);
        QFETCH(QString, system);
        QFETCH(QString, said);
        if (::geteuid() != 0) QSKIP("another user's file needs root");
        QTemporaryDir base(QStringLiteral("/tmp/zrq-held-XXXXXX"));
        QVERIFY(base.isValid());
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString dir = base.path() + "/shared";
        const QString secret = base.path() + "/secret.jpg";
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), folderMode) == 0);
        QVERIFY(makeFile(secret, "secret", 0, 0600));
        const QString path = dir + "/photo.jpg";
        const QByteArray target = QFile::encodeName(path);
        if (existing) QVERIFY(makeFile(path, "old", 0, 0644));
        FileCommit::Faults faults;
        if (!system.isEmpty()) faults.noReplaceError = EINVAL;
        if (system == "no hard links either") faults.linkError = EPERM;
        FileCommit::setFaults(faults);

        QString changed;
        FileCommit::setAfterSync([&](const QByteArray&) {
            if (change == "their file") {
                zrqtest::inChild(
                    [] { return becomeNobody(); },
                    [&] { return QString::number(makeFile(path, "theirs", kNobody, 0644)); });
            } else if (change != "none") {
                ::unlink(target.constData());
                if (change == "a file") makeFile(path, "other", 0, 0644);
                if (change == "a pipe") ::mkfifo(target.constData(), 0644);
                if (change == "a link") ::symlink(QFile::encodeName(secret), target.constData());
            }
            changed = stateOf(path);
        });
        const QString outcome = saveNew(path);
        cleanup();

        QCOMPARE(outcome, QString(said).replace("PATH", path).replace("DIR", dir));
        if (said == "saved")
            QCOMPARE(contentOf(path), QByteArray("new"));
        else
            QCOMPARE(stateOf(path), changed);
        if (change == "their file") QCOMPARE(stateOf(path), "file 65534:65534 644 theirs");
        QCOMPARE(contentOf(secret), QByteArray("secret"));
        QCOMPARE(hiddenIn(dir), QStringList());
    }

    // A new file gets what open(O_CREAT, 0666) gives in its folder: the umask where the folder
    // has no default access list, the default list's entries where it has one.
    void newFilesGetWhatTheirFolderGives_data() {
        QTest::addColumn<uint>("umask");
        QTest::addColumn<QString>("defaultAcl"); // empty: none
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("acl"); // the new file's access list

        QTest::newRow("no default list: the umask") << 027u << "" << 0640u << "none";
        QTest::newRow("a default list that keeps others out")
            << 022u << "u::rwx,g::r-x,o::---" << 0640u << "none";
        QTest::newRow("a default list, whatever the umask")
            << 077u << "u::rwx,g::rwx,o::r-x" << 0664u << "none";
        QTest::newRow("a default list naming a user")
            << 022u << "u::rwx,u:65534:rw-,g::r-x,m::rwx,o::---" << 0660u
            << "u::rw-,u:65534:rw-,g::r-x,m::rw-,o::---";
        QTest::newRow("a default list whose mask holds a named user back")
            << 022u << "u::rwx,u:65534:rwx,g::rwx,m::r-x,o::---" << 0640u
            << "u::rw-,u:65534:rwx,g::rwx,m::r--,o::---";
    }

    void newFilesGetWhatTheirFolderGives() {
        QFETCH(uint, umask);
        QFETCH(QString, defaultAcl);
        QFETCH(uint, mode);
        QFETCH(QString, acl);
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-newfile-XXXXXX"));
        QVERIFY(dir.isValid());
        if (!defaultAcl.isEmpty()) ZRQ_REQUIRE_ACL(zrqtest::setDefaultAcl(dir.path(), defaultAcl));
        const mode_t old = ::umask(umask);
        const QString path = dir.path() + "/photo.jpg";
        const QString said = saveNew(path);
        // What the system gives a file made the usual way.
        const QString probe = dir.path() + "/probe";
        const int fd = ::open(QFile::encodeName(probe).constData(), O_CREAT | O_WRONLY, 0666);
        ::umask(old);
        QVERIFY(fd >= 0);
        ::close(fd);

        QCOMPARE(said, QStringLiteral("saved"));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(uint(st.st_mode & 07777), mode);
        QCOMPARE(zrqtest::aclText(attributeOf(path, kAccessAcl)), acl);
        QCOMPARE(ownerText(path), ownerText(probe));
        QCOMPARE(attributeOf(path, kAccessAcl), attributeOf(probe, kAccessAcl));
    }

    // Owner and mode are given before the rename: a save killed at any step leaves the photo
    // its owner's, readable by them, with the old content or the new.
    void killedAtEachStep_data() {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("after the sync") << "after the sync" << QByteArray("old");
        QTest::newRow("after the handover") << "after the handover" << QByteArray("old");
        QTest::newRow("after the rename") << "after the rename" << QByteArray("new");
    }

    void killedAtEachStep() {
        QFETCH(QString, moment);
        QFETCH(QByteArray, content);
        if (::geteuid() != 0) QSKIP("another user's photo needs root");
        QTemporaryDir base(QStringLiteral("/tmp/zrq-killed-XXXXXX"));
        QVERIFY(base.isValid());
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString album = base.path() + "/album";
        QVERIFY(QDir().mkdir(album));
        QVERIFY(::chown(QFile::encodeName(album).constData(), kNobody, kNobody) == 0);
        const QString path = album + "/photo.jpg";
        QVERIFY(makeFile(path, "old", kNobody, 0640));

        saveKilledAt(path, moment);
        QCOMPARE(ownerText(path), QStringLiteral("65534:65534 640"));
        const QString read = zrqtest::inChild([] { return becomeNobody(); },
                                              [&] { return QString::fromLatin1(contentOf(path)); });
        QCOMPARE(read.toLatin1(), content);
        // The next save goes through.
        QCOMPARE(saveNew(path), QStringLiteral("saved"));
        QCOMPARE(ownerText(path), QStringLiteral("65534:65534 640"));
    }

    // The reason names the file or folder at fault; in an append-only folder the save is refused
    // before anything is written, and a temporary file that could not be removed is named.
    void namedReasons_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("said"); // PATH and DIR stand for the paths; "..." ends a start

        QTest::newRow("the folder deleted while the photo is open")
            << "gone"
            << "the folder DIR does not exist";
        QTest::newRow("a folder in the photo's place") << "folder"
                                                       << "PATH is a folder";
        QTest::newRow("a new file on a read-only file system")
            << "read-only"
            << "the folder DIR cannot be written: Read-only file system";
        QTest::newRow("an append-only folder")
            << "append-only"
            << "the folder DIR does not let files be replaced or removed (it is append-only)";
        QTest::newRow("a folder made append-only during the save")
            << "append-only later"
            << "the folder DIR does not let files be replaced or removed (it is append-only); the "
               "temporary file DIR/.photo.jpg...";
    }

    void namedReasons() {
        QFETCH(QString, problem);
        QFETCH(QString, said);
        std::optional<zrqtest::SmallDisk> disk;
        QTemporaryDir base(QStringLiteral("/tmp/zrq-named-XXXXXX"));
        QVERIFY(base.isValid());
        QString dir = base.path() + "/album";
        if (problem == "read-only") {
            disk.emplace("readonly");
            ZRQ_REQUIRE_SMALL_DISK(*disk);
            dir = disk->path();
        }
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + "/photo.jpg";
        if (problem == "folder") QVERIFY(QDir().mkdir(path));
        if (problem.startsWith("append-only")) QVERIFY(makeFile(path, "old", 0, 0644));
        if (problem == "gone") QVERIFY(QDir(dir).removeRecursively());
        if (problem == "read-only") QVERIFY(disk->makeReadOnly());
        if (problem == "append-only") {
            const int error = setAppendOnly(dir, true);
            if (error == ENOTTY || error == ENOTSUP) QSKIP("the file system has no append-only");
            QCOMPARE(error, 0);
        }
        int laterError = 0;
        if (problem == "append-only later")
            FileCommit::setAfterSync(
                [&](const QByteArray&) { laterError = setAppendOnly(dir, true); });
        const QMap<QString, QByteArray> before = zrqtest::fileTree(base.path());

        const QString outcome = saveNew(path);
        cleanup();
        const QStringList left = hiddenIn(dir);
        if (problem.startsWith("append-only")) QCOMPARE(setAppendOnly(dir, false), 0);
        if (laterError == ENOTTY || laterError == ENOTSUP)
            QSKIP("the file system has no append-only");

        const QString expected = QString(said).replace("PATH", path).replace("DIR", dir);
        if (expected.endsWith("...")) {
            QVERIFY2(outcome.startsWith(expected.chopped(3)), qPrintable(outcome));
            // The temporary file that stays is the one named.
            QCOMPARE(left.size(), 1);
            QVERIFY2(outcome.endsWith(left[0] + " could not be removed: Operation not permitted"),
                     qPrintable(outcome));
            QVERIFY(QFile::remove(dir + "/" + left[0]));
        } else {
            QCOMPARE(outcome, expected);
            QCOMPARE(left, QStringList());
        }
        if (problem != "read-only") QCOMPARE(zrqtest::fileTree(base.path()), before);
        if (problem.startsWith("append-only")) QCOMPARE(contentOf(path), QByteArray("old"));
    }
};

ZRQ_TEST_MAIN(FileCommitTest)
#include "filecommit_test.moc"
