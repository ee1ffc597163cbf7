// A file replaced through FileCommit keeps its owner, group, mode and extended attributes as far as
// the saving user may give them, never with more access than before; nothing another user puts in
// a shared folder (a link, a pipe, a file) steers the save; only a writable regular file is
// replaced; a killed save's temporary file goes at the next save, and nothing else does.
// Runs as root (as CI does): users and groups are given to fixtures and savers.
#include "filecommit.h"
#include "zrqtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <memory>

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

QString saveNew(const QString& path) {
    std::string why;
    return commitFileBytes(path, "new", why) ? QStringLiteral("saved")
                                             : QString::fromStdString(why);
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

// An access control list in the kernel's extended-attribute form: (tag, permissions, id) entries,
// sorted as the kernel wants them.
QByteArray aclValue(const std::vector<std::array<uint32_t, 3>>& entries) {
    QByteArray value;
    const auto put = [&value](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value.append(char((v >> (8 * i)) & 0xff));
    };
    put(2, 4); // version
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return value;
}
enum : uint32_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kNoId = uint32_t(-1);

QByteArray attribute(const QString& path, const char* name) {
    char value[1024];
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return n < 0 ? QByteArray("none") : QByteArray(value, int(n));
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
                                << "Too many levels of symbolic links"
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
        QVERIFY2(outcome.startsWith(said), qPrintable(outcome));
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
            // The save that was going on goes on.
            QVERIFY(live->commit());
            QCOMPARE(contentOf(path), QByteArray("live"));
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

    // Once the saved file is handed to the target's owner, that owner may move it away and put
    // something else under its name in a sticky folder (here the folder is theirs). The save must
    // then not say it saved.
    void movedAwayAfterTheHandover_data() {
        QTest::addColumn<bool>("pipe"); // else another file
        QTest::newRow("another file in its place") << false;
        QTest::newRow("a named pipe in its place") << true;
    }

    void movedAwayAfterTheHandover() {
        QFETCH(bool, pipe);
        if (::geteuid() != 0) QSKIP("handing a file to another user needs root");
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-handover-XXXXXX"));
        QVERIFY(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        QVERIFY(::chmod(folder.constData(), 01777) == 0);
        QVERIFY(::chown(folder.constData(), kNobody, kNobody) == 0);
        const QString path = dir.path() + "/photo.jpg";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
        }
        QVERIFY(::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);

        FileCommit::setAfterHandover([&](const QByteArray& at) {
            ::rename(at.constData(), folder + "/moved.jpg");
            if (pipe) {
                ::mkfifo(at.constData(), 0666);
            } else {
                QFile f(QFile::decodeName(at));
                if (f.open(QIODevice::WriteOnly)) f.write("evil");
            }
        });
        const QString outcome = saveNew(path);
        FileCommit::setAfterHandover({});
        QVERIFY2(outcome.contains("was moved away and replaced by another file"),
                 qPrintable(outcome));
    }

    // The photo's extended attributes go with it, its access control list too: a list that keeps
    // a user out keeps them out, and a folder's default list does not open a file that had none.
    void attributesCarried_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a user attribute") << "user";
        QTest::newRow("an access list that keeps a user out") << "acl";
        QTest::newRow("a folder's default list, where the file had none") << "default";
    }

    void attributesCarried() {
        QFETCH(QString, kind);
        QTemporaryDir dir(QStringLiteral("/tmp/zrq-xattr-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.path() + "/photo.jpg";
        const QByteArray target = QFile::encodeName(path);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
        }
        QVERIFY(::chmod(target.constData(), 0644) == 0);
        // Others may read; the user nobody, named in the list, may not.
        const QByteArray keepOut = aclValue({{kUserObj, 6, kNoId},
                                             {kUser, 0, kNobody},
                                             {kGroupObj, 4, kNoId},
                                             {kMask, 4, kNoId},
                                             {kOther, 4, kNoId}});
        const QByteArray letIn = aclValue({{kUserObj, 7, kNoId},
                                           {kUser, 6, kNobody},
                                           {kGroupObj, 5, kNoId},
                                           {kMask, 7, kNoId},
                                           {kOther, 5, kNoId}});
        const char* name = kind == "user" ? "user.rating" : "system.posix_acl_access";
        const QByteArray value = kind == "user" ? QByteArray("5 stars") : keepOut;
        const int set =
            kind == "default"
                ? ::setxattr(QFile::encodeName(dir.path()).constData(), "system.posix_acl_default",
                             letIn.constData(), size_t(letIn.size()), 0)
                : ::setxattr(target.constData(), name, value.constData(), size_t(value.size()), 0);
        if (set != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
            QSKIP("the file system takes no such attribute");
        QVERIFY2(set == 0, std::strerror(errno));
        const QString mode = ownerText(path);

        QCOMPARE(saveNew(path), QStringLiteral("saved"));
        QCOMPARE(contentOf(path), QByteArray("new"));
        QCOMPARE(attribute(path, name), kind == "default" ? QByteArray("none") : value);
        QCOMPARE(ownerText(path), mode);
        QCOMPARE(hiddenIn(dir.path()), QStringList());
    }
};

ZRQ_TEST_MAIN(FileCommitTest)
#include "filecommit_test.moc"
