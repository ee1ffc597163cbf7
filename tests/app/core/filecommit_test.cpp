// A file replaced through FileCommit keeps its owner and group as far as the saving user may
// give them. Runs as root (as CI does): users and groups are given to fixtures and savers.
#include "filecommit.h"
#include "zrqtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::vector<gid_t>)

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kShared = 4242;

QString ownerText(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("missing");
    return QStringLiteral("%1:%2 %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8);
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
        QTest::newRow("outside the file's group the file becomes the saver's")
            << true << 0u << uint(kShared) << 0666u << false << std::vector<gid_t>{}
            << "65534:65534 666";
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

        const auto save = [&path] {
            std::string why;
            return commitFileBytes(path, "new", why) ? QStringLiteral("saved")
                                                     : QString::fromStdString(why);
        };
        const QString said =
            asRoot ? save()
                   : zrqtest::inChild(
                         [&saverGroups] {
                             ::umask(022);
                             return ::setgroups(saverGroups.size(), saverGroups.data()) == 0 &&
                                    ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
                         },
                         save);
        QCOMPARE(said, QStringLiteral("saved"));
        QCOMPARE(ownerText(path), after);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});
    }
};

ZRQ_TEST_MAIN(FileCommitTest)
#include "filecommit_test.moc"
