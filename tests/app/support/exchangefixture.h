// Fixtures of the host exchange's tests: a folder of its own per test as the exchange's TMP, and
// block files written byte by byte the way a host (or a broken host) leaves them.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace zrqtest {

// Points TMP at a fresh folder under the test's root and USERNAME at "zrqtest"; returns TMP.
QString useExchangeTemp(const QString& name = QStringLiteral("exchange"));
// The folder that holds the block files for the current environment.
QString exchangeFolder();
QString blockFile(const char* name);
QString companionFile(const char* name);
bool blockFilesExist(const char* name); // the data file or its companion is still there

// A companion file of infoBytes bytes that records `size` and a free lock, and a data file of
// dataFileBytes bytes whose last 16 (when it has them) are guard bytes.
void writeRawBlock(const char* name, uint64_t size, qint64 dataFileBytes, qint64 infoBytes = 24);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Little-endian numbers at a byte offset.
uint64_t le64(const QByteArray& bytes, int offset);
uint32_t le32(const QByteArray& bytes, int offset);
QByteArray leBytes(const void* value, int size);

// What the test host printed: its key=value lines, its last line ("status=S exit=E") and the
// standard error of it and of the program.
struct HostRun {
    int hostExit = -1;
    QMap<QString, QString> lines;
    QString last;
    QString err;
    QString prompts() const; // the "prompt: ..." lines, one a line
};

// Runs build/bin/zrq_testhost against `program` with the arguments; `whileRunning` runs again and
// again (about every 100 ms) from the host's start until it has ended. Every wait is bounded.
HostRun runTestHost(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const std::function<void()>& whileRunning = {});

} // namespace zrqtest
