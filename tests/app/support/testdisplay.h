// An X server of the test's own (Xvfb), for what only a real display shows: the root window's
// properties and windows that the window system closes.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace zrqtest {

class TestDisplay {
public:
    ~TestDisplay();
    // Starts Xvfb on a free display and points DISPLAY at it.
    bool start(const QString& screen = QStringLiteral("320x240x24"));
    QString name() const { return display_; }

    // Sets (or, with no bytes, removes) a property of the root window; done when it returns.
    static void setRootProperty(const QByteArray& name, const QByteArray& bytes);
    // Asks every top-level window whose title contains `title` to close, as a window manager
    // does (WM_DELETE_WINDOW); the number of windows asked.
    static int closeWindows(const QString& title);

private:
    QProcess server_;
    QString display_;
};

} // namespace zrqtest
