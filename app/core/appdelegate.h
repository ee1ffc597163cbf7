// What the analytics client reports about this computer: the operating system's name and the
// identifier its events are counted under.
#pragma once

#include <QObject>
#include <QString>

class ZrAppDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // "Linux " and the distribution's pretty name.
    static QString getOsName();
    // A random identifier made on first use and kept in the settings; it says nothing about the
    // machine (no hardware address).
    static QString getDistinctId();
};
