// A file replaced through FileCommit keeps its owner, group and mode as far as the saving user may
// give them, never with more access than before; nothing another user puts in a shared folder
// (a link, a pipe, a file) steers the save; a killed save's temporary file goes at the next save.
// Runs as root (as CI does): users and groups are given to fixtures and savers.
#include "filecommit.h"
#include "zrqtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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
    // those in use, another user's and other targets' alone.
    void abandonedTemporaries_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a killed save's") << "killed" << true;
        QTest::newRow("a live save's") << "live" << false;
        QTest::newRow("another user's killed save's") << "nobody" << false;
        QTest::newRow("another file's killed save's") << "other" << false;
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
};

ZRQ_TEST_MAIN(FileCommitTest)
#include "filecommit_test.moc"
