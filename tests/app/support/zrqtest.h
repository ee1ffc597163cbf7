// Shared pieces of the program's tests: an isolated environment per test process, running the
// built program, and reading what its prompts said.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace zrqtest {

// HOME, XDG_* and TMPDIR point into a fresh temporary folder for the whole process (every test
// function runs as a process of its own), so settings, presets, recent files, the instance key
// and sockets never leak between tests or into the machine.
class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    QString root() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

const IsolatedEnvironment& environment();

// The cap on a wait for a state the program reaches by itself (a window closing, a run ending):
// only a failing test waits it out, and a busy machine may take many seconds.
constexpr int kStateWaitMs = 60000;

// The built program and the folder it lives in (with the engine beside it).
QString programPath();
QString binDir();
// Folder of a stub engine library built by the tests ("full", "no_<entry point>").
QString stubEngineDir(const QString& name);

struct ProgramRun {
    int exitCode = -1000;
    bool finished = false; // false: it was still running at the timeout and was killed
    QByteArray err;
    QStringList prompts() const; // the "prompt: ..." lines, in order
};

// Runs the program (or a copy) with the prompt seam logging, offscreen, and waits.
ProgramRun runProgram(const QString& program, const QStringList& args, int timeoutMs = 60000,
                      const QProcessEnvironment& extra = {});
// The same with argv[0] set freely (a host starts the program under its own name).
ProgramRun runProgramAs(const QString& program, const QString& argv0, const QStringList& args,
                        int timeoutMs = 60000);

// Captures what this process writes to standard error, from construction to take().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    QByteArray take();

private:
    QString file_;
    int saved_ = -1;
};

// Runs `work` in a child process that `setUp` prepared (false: the child gives up, and the text
// is empty); the child's text comes back, or "timed out" when the child, killed then, had not
// finished within `timeoutMs` (negative: no limit).
QString inChild(const std::function<bool()>& setUp, const std::function<QString()>& work,
                int timeoutMs = -1);

// A small photo-like 8-bit RGB image file (by suffix) in the test's folder; its path.
QString writeTestPhoto(const QString& name, int width = 96, int height = 64);

// The program's environment: this process's plus the log mode of the prompt seam.
QProcessEnvironment programEnvironment();

// Takes the pages the code under test asks the desktop to open (install it with
// QDesktopServices::setUrlHandler(scheme, &catcher, "open")), so that nothing is opened for real.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

} // namespace zrqtest

// Like QTEST_MAIN, in an isolated environment, offscreen, with an application object of the
// given class.
#define ZRQ_TEST_MAIN_WITH(Application, TestObject, ...)                                           \
    int main(int argc, char** argv) {                                                              \
        zrqtest::environment();                                                                    \
        Application app(argc, argv __VA_ARGS__);                                                   \
        TestObject tc;                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
#define ZRQ_TEST_MAIN(TestObject) ZRQ_TEST_MAIN_WITH(QApplication, TestObject)
