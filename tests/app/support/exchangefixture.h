// Fixtures of the host exchange's tests: a folder of its own per test as the exchange's TMP, and
// block files written byte by byte the way a host (or a broken host) leaves them.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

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

} // namespace zrqtest
