/*
 * Gives a test process private folders and environment variables, and runs code or programs in
 * child processes whose output comes back through pipes. The environment is set up on the first
 * call of environment(), which should come before anything reads HOME or the XDG variables; the
 * stderr capture and the test photos keep their files in its root. Program runs copy the process
 * environment as it is at that moment, so they inherit the redirected folders.
 */
#include "zrqtest.h"

#include <OpenImageIO/imageio.h>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zrqtest {

IsolatedEnvironment::IsolatedEnvironment() {
    const QString r = dir_.path();
    const char* const folders[][2] = {{"HOME", "/home"},           {"XDG_CONFIG_HOME", "/config"},
                                      {"XDG_DATA_HOME", "/data"},  {"XDG_CACHE_HOME", "/cache"},
                                      {"XDG_RUNTIME_DIR", "/run"}, {"TMPDIR", "/tmp"}};
    for (const auto& f : folders) {
        const QString path = r + QLatin1String(f[1]);
        QDir().mkpath(path);
        // XDG_RUNTIME_DIR has to be accessible to its owner alone, and Qt checks that.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(f[0], QFile::encodeName(path));
    }
    // These two folders are not created here, so the machine's system-wide settings and data stay
    // out of the tests.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(r + "/etc-xdg"));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(r + "/share"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZRQ_PROMPTS", "log");
    // Values left in the calling shell would otherwise reach the tests and the programs they
    // start.
    qunsetenv("ZRQ_PROMPT_ANSWERS");
    qunsetenv("ZRQ_MONITOR_PROFILE");
}

QString inChild(const std::function<bool()>& setUp, const std::function<QString()>& work,
                int timeoutMs) {
    int fds[2];
    if (::pipe(fds) != 0) return QStringLiteral("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child leaves through _exit. A normal exit would run the static destructors it
        // inherited, and that of environment() removes the temporary folder the parent still uses.
        if (!setUp()) ::_exit(2);
        const QByteArray text = work().toUtf8();
        const bool sent = ::write(fds[1], text.constData(), size_t(text.size())) == text.size();
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    QByteArray text;
    char buffer[512];
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // poll gets the time left, not the whole limit, so text arriving in pieces cannot stretch
        // the wait: 300 ms into a limit of 1000, 700 remain. The floor of 0 matters because a
        // negative value would wait for ever.
        const int left = timeoutMs < 0 ? -1 : int(std::max<qint64>(0, timeoutMs - clock.elapsed()));
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // 0 means that every write end is closed, which is why the parent closed its own copy
        // before the loop.
        if (n <= 0) break;
        text.append(buffer, int(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return timedOut ? QStringLiteral("timed out") : QString::fromUtf8(text);
}

const IsolatedEnvironment& environment() {
    static IsolatedEnvironment env;
    return env;
}

QString binDir() {
    return QStringLiteral(ZRQ_BIN_DIR);
}

QString programPath() {
    return binDir() + QStringLiteral("/zrquenvar6");
}

QString stubEngineDir(const QString& name) {
    return QStringLiteral(ZRQ_STUB_DIR "/") + name;
}

StderrCapture::StderrCapture() : file_(environment().root() + "/stderr.txt") {
    // Text buffered before the capture still goes to the old target.
    std::fflush(stderr);
    // Redirecting the descriptor instead of the stream also catches libraries that write to
    // descriptor 2 directly.
    saved_ = dup(2);
    std::FILE* f = std::fopen(QFile::encodeName(file_).constData(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
}

StderrCapture::~StderrCapture() {
    // saved_ is -1 once take() has run, so stderr is restored here only if that has not happened
    // yet.
    if (saved_ >= 0) take();
}

QByteArray StderrCapture::take() {
    // Flushed while descriptor 2 still leads to the file; after the dup2 the buffered text would
    // go to the real standard error.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    QFile f(file_);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QString writeTestPhoto(const QString& name, int w, int h) {
    const QString path = environment().root() + "/" + name;
    // Rows are packed without padding: with w = 96, pixel (1, 1) starts at (96 + 1) * 3 = 291 and
    // holds 5, 45 and 85.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * w + x) * 3 + c] = uint8_t((x * 2 + y * 3 + c * 40) % 256);
    auto out = OIIO::ImageOutput::create(path.toStdString());
    out->open(path.toStdString(), OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT8));
    out->write_image(OIIO::TypeDesc::UINT8, rgb.data());
    out->close();
    return path;
}

QStringList ProgramRun::prompts() const {
    QStringList lines;
    for (const QByteArray& l : err.split('\n'))
        if (l.startsWith("prompt: ")) lines << QString::fromUtf8(l);
    return lines;
}

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZRQ_PROMPTS"), QStringLiteral("log"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("LD_LIBRARY_PATH")); // the program finds its engine by itself
    return env;
}

ProgramRun runProgram(const QString& program, const QStringList& args, int timeoutMs,
                      const QProcessEnvironment& extra) {
    QProcess p;
    QProcessEnvironment env = programEnvironment();
    // `extra` is applied last and wins over the defaults, ZRQ_PROMPTS included.
    for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    ProgramRun run;
    // A program that cannot be started leaves the defaults: exitCode -1000 and finished false.
    if (!p.waitForStarted(10000)) return run;
    run.finished = p.waitForFinished(timeoutMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    run.err = p.readAllStandardError();
    // After a crash finished is true but exitCode stays -1000, which tells it from a normal exit.
    if (run.finished && p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
    return run;
}

ProgramRun runProgramAs(const QString& program, const QString& argv0, const QStringList& args,
                        int timeoutMs) {
    // QProcess always passes the program path as argv[0]; a host names the program itself.
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    const QByteArray path = QFile::encodeName(program);
    // argv and envp hold bare pointers into these lists, so each list is complete before its
    // pointers are taken. All of it is built before fork(), which leaves the child only plain
    // system calls to make.
    QList<QByteArray> argBytes{argv0.toLocal8Bit()};
    for (const QString& a : args) argBytes << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> envBytes;
    const QProcessEnvironment env = programEnvironment();
    for (const QString& k : env.keys())
        envBytes << (k + QLatin1Char('=') + env.value(k)).toLocal8Bit();
    std::vector<char*> envp;
    for (QByteArray& e : envBytes) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        close(pipeFd[1]);
        execve(path.constData(), argv.data(), envp.data());
        // Reached only when execve fails; 127 is what a shell returns for a command it cannot
        // find.
        _exit(127);
    }
    close(pipeFd[1]);
    // A blocking read would keep the loop from noticing the timeout. Emptying the pipe in each
    // round also keeps a talkative program from stalling on a full one.
    fcntl(pipeFd[0], F_SETFL, O_NONBLOCK);
    ProgramRun run;
    char buf[4096];
    ssize_t n;
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    for (;;) {
        while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) run.err.append(buf, int(n));
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // The program may have written more between the last read and its end, so the pipe is
            // read once more after the loop.
            run.finished = true;
            break;
        }
        if (clock.elapsed() > timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(20000);
    }
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) run.err.append(buf, int(n));
    close(pipeFd[0]);
    if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

} // namespace zrqtest
