/*
 * Prepares the folder in which the host exchange keeps its blocks, lays down block and companion
 * files byte by byte, and runs the test host to gather what it printed. The path helpers build on
 * one another, from the exchange's folder to the block's file to its companion. They follow the
 * environment of this process, so useExchangeTemp has to run before a path is asked for or a block
 * is written.
 */
#include "exchangefixture.h"

#include <QProcess>

#include "hostexchange.h"
#include "zrqtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace zrqtest {

QString useExchangeTemp(const QString& name) {
    const QString tmp = environment().root() + "/" + name;
    QDir().mkpath(tmp);
    qputenv("TMP", QFile::encodeName(tmp));
    qputenv("USERNAME", "zrqtest");
    return tmp;
}

QString exchangeFolder() {
    return QFile::decodeName(exchangeFolderPath().c_str());
}

QString blockFile(const char* name) {
    return exchangeFolder() + "/" + QLatin1String(name);
}

QString companionFile(const char* name) {
    return blockFile(name) + QLatin1String(kCompanionSuffix);
}

// exists() follows links and is false for a dangling one, so isSymLink() is asked as well: a link
// left behind still counts as a leftover.
bool blockFilesExist(const char* name) {
    const QFileInfo data(blockFile(name)), info(companionFile(name));
    return data.exists() || data.isSymLink() || info.exists() || info.isSymLink();
}

void writeRawBlock(const char* name, uint64_t size, qint64 dataFileBytes, qint64 infoBytes) {
    QDir().mkpath(exchangeFolder());
    // The folder and its parent are both cut down to owner-only access, whatever the umask gave
    // them when they were made.
    QFile::setPermissions(QFileInfo(exchangeFolder()).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(exchangeFolder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The full record has 24 bytes: the size in bytes 0 to 7, the lock in bytes 16 to 19 with all
    // bits set, zeros elsewhere. A smaller infoBytes cuts it off, so 12 keeps the size and loses
    // the lock.
    QByteArray info(24, '\0');
    std::memcpy(info.data(), &size, 8);
    std::memset(info.data() + 16, 0xFF, 4);
    info.resize(int(infoBytes));
    writeFile(companionFile(name), info);
    QByteArray data(int(dataFileBytes), '\0');
    // With 100 bytes the guard covers 84 to 99; with 10 the start is held at 0 and the whole file
    // is guard bytes.
    for (qint64 i = std::max<qint64>(0, dataFileBytes - 16); i < dataFileBytes; ++i)
        data[int(i)] = char(kGuardByte);
    writeFile(blockFile(name), data);
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Copying avoids an unaligned read, so any offset will do, but 8 bytes must follow it: nothing
// checks the length.
uint64_t le64(const QByteArray& bytes, int offset) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, 8);
    return v;
}

uint32_t le32(const QByteArray& bytes, int offset) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, 4);
    return v;
}

QByteArray leBytes(const void* value, int size) {
    return QByteArray(static_cast<const char*>(value), size);
}

QString HostRun::prompts() const {
    QStringList p;
    for (const QString& l : err.split('\n'))
        if (l.startsWith("prompt: ")) p << l;
    return p.join('\n');
}

HostRun runTestHost(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const std::function<void()>& whileRunning) {
    QProcess p;
    p.setProcessEnvironment(env);
    // The caps only end a run that hangs: a busy machine takes many seconds to start each of
    // the two processes.
    p.start(binDir() + "/zrq_testhost",
            QStringList{"--program", program, "--timeout", "600"} + args);
    HostRun run;
    // A host that did not start leaves the defaults: hostExit -1 and no output.
    if (!p.waitForStarted(60000)) return run;
    QElapsedTimer clock;
    clock.start();
    // waitForFinished is also false for a process that has already ended, hence the look at the
    // state. With a callback the wait is cut into slices of 100 ms, otherwise one wait covers the
    // whole cap.
    while (!p.waitForFinished(whileRunning ? 100 : 900000) && p.state() != QProcess::NotRunning) {
        if (clock.hasExpired(900000)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        if (whileRunning) whileRunning();
    }
    run.hostExit = p.exitCode();
    run.err = QString::fromUtf8(p.readAllStandardError());
    const QStringList out =
        QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& l : out) {
        // Split at the first '=', so "status=0 exit=3" is stored as "status" with the value "0
        // exit=3"; `last` keeps that line whole. For a repeated key the later line wins.
        const int eq = l.indexOf('=');
        if (eq > 0) run.lines.insert(l.left(eq), l.mid(eq + 1));
    }
    if (!out.isEmpty()) run.last = out.last();
    return run;
}

} // namespace zrqtest
