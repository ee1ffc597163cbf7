// Access control lists for fixtures, read and written through the system calls in the kernel's
// attribute form (no tools needed), spelt as the usual text: "u::rwx,u:65534:rw-,g::r-x,m::rwx,
// o::---" (u, g, m, o; a number after the first colon names a user or group).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QString>

#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zrqtest {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

namespace acldetail {
enum : uint32_t { UserObj = 1, User = 2, GroupObj = 4, Group = 8, Mask = 0x10, Other = 0x20 };
constexpr uint32_t kNoId = uint32_t(-1);

inline uint32_t tagOf(const QString& letter, bool named) {
    if (letter == QLatin1String("u")) return named ? User : UserObj;
    if (letter == QLatin1String("g")) return named ? Group : GroupObj;
    return letter == QLatin1String("m") ? Mask : Other;
}

inline QString letterOf(uint32_t tag) {
    return QLatin1String(tag == User || tag == UserObj     ? "u"
                         : tag == Group || tag == GroupObj ? "g"
                         : tag == Mask                     ? "m"
                                                           : "o");
}
} // namespace acldetail

// The attribute value of a list given as text.
inline QByteArray aclValue(const QString& text) {
    using namespace acldetail;
    std::vector<std::array<uint32_t, 3>> entries;
    for (const QString& entry : text.split(',')) {
        const QStringList f = entry.split(':');
        const bool named = !f.value(1).isEmpty();
        uint32_t perm = 0;
        const QString p = f.value(2);
        if (p.contains('r')) perm |= 4;
        if (p.contains('w')) perm |= 2;
        if (p.contains('x')) perm |= 1;
        entries.push_back({tagOf(f.value(0), named), perm, named ? f.value(1).toUInt() : kNoId});
    }
    // The kernel takes the entries sorted by tag, then by id.
    std::sort(entries.begin(), entries.end());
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

// The text of an attribute value; "none" for none.
inline QString aclText(const QByteArray& value) {
    using namespace acldetail;
    if (value.size() < 4 || value == "none") return QStringLiteral("none");
    const auto get = [&value](int at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(value.at(at + i));
        return v;
    };
    QStringList entries;
    for (int at = 4; at + 8 <= value.size(); at += 8) {
        const uint32_t tag = get(at, 2);
        const uint32_t perm = get(at + 2, 2);
        const bool named = tag == User || tag == Group;
        QString text = letterOf(tag) + QLatin1Char(':');
        if (named) text += QString::number(get(at + 4, 4));
        text += QLatin1Char(':');
        text += QLatin1Char(perm & 4 ? 'r' : '-');
        text += QLatin1Char(perm & 2 ? 'w' : '-');
        text += QLatin1Char(perm & 1 ? 'x' : '-');
        entries << text;
    }
    return entries.join(',');
}

// An extended attribute of `path` (links not followed); "none" when it has none.
inline QByteArray attributeOf(const QString& path, const char* name) {
    char value[1024];
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return n < 0 ? QByteArray("none") : QByteArray(value, int(n));
}

// Gives a folder a default list; the system's error number, 0 when it took it.
inline int setDefaultAcl(const QString& folder, const QString& text) {
    const QByteArray value = aclValue(text);
    return ::setxattr(QFile::encodeName(folder).constData(), kDefaultAcl, value.constData(),
                      size_t(value.size()), 0) == 0
               ? 0
               : errno;
}

} // namespace zrqtest

// Skips the test where the file system keeps no access lists.
#define ZRQ_REQUIRE_ACL(error)                                                                     \
    do {                                                                                           \
        if ((error) == ENOTSUP) QSKIP("the file system keeps no access control lists");            \
        QVERIFY2((error) == 0, std::strerror(error));                                              \
    } while (false)
