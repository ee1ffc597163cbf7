/*
 * Builds the operating system text and hands out a random identifier that stays the same while the
 * settings keep it.
 */
#include "appdelegate.h"

#include <QSettings>
#include <QSysInfo>
#include <QUuid>

namespace {

const char* const kDistinctIdKey = "ANALYTICS_DISTINCT_ID";

} // namespace

QString ZrAppDelegate::getOsName() {
    return QStringLiteral("Linux ") + QSysInfo::prettyProductName();
}

QString ZrAppDelegate::getDistinctId() {
    QSettings settings;
    const QString stored = settings.value(QLatin1String(kDistinctIdKey)).toString();
    // Missing or malformed text parses to a null UUID and is replaced by a new one.
    if (!QUuid::fromString(stored).isNull()) return stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(QLatin1String(kDistinctIdKey), id);
    return id;
}
