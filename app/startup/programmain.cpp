/*
 * Takes the program from start-up to its exit code. runProgram creates the application object,
 * turns a second instance away, prepares settings, log, translator and update check, creates the
 * engine object, and then follows either the plug-in or the standalone road. The globals gTraceLog
 * and gImProc are shared by both roads and must exist before a window is built. Exceptions from
 * event handlers are held by SingleApplication until the loop has ended and are rethrown from
 * there.
 */
#include "programmain.h"

#include "appidentity.h"
#include "filenames.h"
#include "mymainwindow.h"
#include "pluginrun.h"
#include "programerror.h"
#include "prompts.h"
#include "singleapplication.h"
#include "startup.h"
#include "tracelog.h"
#include "updatemanager.h"
#include "widgetprompts.h"
#include "zrimproc.h"
#include "zrstyle.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A free function has no QObject class to supply a translation context, so it is fixed to "Main";
// translations of these texts are found only under that name.
QString tr(const char* text) {
    return QCoreApplication::translate("Main", text);
}

// Setting the pointers to null makes a second call harmless, since deleting null does nothing.
// runProgram relies on this after a plug-in run and after an exception.
void deleteBindingAndTrace() {
    delete gImProc;
    gImProc = nullptr;
    delete gTraceLog;
    gTraceLog = nullptr;
}

// The plug-in road's window side: the editor window over the host's pixels.
class WindowPluginHost : public ProgramPluginHost {
public:
    explicit WindowPluginHost(SingleApplication& app) : app(app) {}

    void buildWindow(const HostImage& image, const piParam& params, bool noUI) override {
        window = std::make_unique<MyMainWindow>(image.width, image.height, image.pixels,
                                                image.rowBytes, image.pixelType, &params, noUI);
        app.installEventFilter(window.get());
    }
    void showWindow() override {
        window->show();
        window->raise();
        // show() has to come first: windowHandle() is null until the widget has a native window.
        // The window is told of the profile only after the engine has it.
        gImProc->setDisplayProfile(window->windowHandle());
        window->displayProfileChanged();
    }
    bool doPreProcessing(bool showUI) override { return window->doPreProcessing(showUI); }
    void runEventLoop() override {
        // The window may have been closed while the first preview pumped events: then no loop
        // would ever end.
        if (window->isVisible()) app.exec();
        // Stands before the result is applied, so an exception kept from an event handler leaves
        // this method without applyResultToSource being called.
        app.rethrowPending();
        window->applyResultToSource();
    }
    // Applies the result without the event loop having to run.
    void okClicked() override {
        window->okClicked();
        window->applyResultToSource();
    }
    // Before buildWindow and after destroyWindow there is no window; the host then gets -1 here
    // and default parameters from params().
    int errorCode() const override { return window ? window->errorCode : -1; }
    piParam params() const override {
        return window ? window->resultParameters() : piParam::defaults();
    }
    void destroyWindow() override { window.reset(); }

private:
    SingleApplication& app;
    std::unique_ptr<MyMainWindow> window;
};

int runStandaloneRoad(int argc, char** argv, SingleApplication& app) {
    // Owned by a unique_ptr, so an exception destroys the window during unwinding, before the
    // handlers in runProgram delete the engine object and the log.
    auto window = std::make_unique<MyMainWindow>();
    app.installEventFilter(window.get());

    if (argc >= 2) {
        // decodeName turns the system's 8-bit file name into a QString. Only the first argument is
        // used as an image; further ones are ignored on this road.
        const QString fileName = QFile::decodeName(argv[1]);
        if (!acceptedImageSuffix(fileName)) {
            Prompts::message(PromptIcon::Critical, tr(ZRQ_PRODUCT),
                             tr("Unsupported Image Format.\nOnly JPEG, TIF, and PNG formats are "
                                "supported in Quenvar 6."),
                             {QStringLiteral("Ok")}, QStringLiteral("Ok"));
            window.reset();
            deleteBindingAndTrace();
            return -1;
        }
        window->editMode = 2;
        // The field is assigned directly, which emits nothing, so the signal is sent by hand. Both
        // steps come before the image is opened.
        emit window->editorModeChanged(2);
        window->openImage(fileName);
    }

    trace("ZQ-Main(), show window", TraceMarker::Begin);
    window->show();
    window->raise();
    gImProc->setDisplayProfile(window->windowHandle());
    window->displayProfileChanged();
    trace("ZQ-Main(), show window", TraceMarker::End);

    trace("ZQ-Main(), app.exec()", TraceMarker::Begin);
    if (window->isVisible()) app.exec();
    // A kept exception leaves the function here and skips the teardown below; runProgram then does
    // the teardown and returns -1.
    app.rethrowPending();
    trace("ZQ-Main(), app.exec()", TraceMarker::End);

    traceValue("ZQ-Main() Quenvar - end", QDateTime::currentDateTime().toString(Qt::TextDate));
    deleteBindingAndTrace();
    window.reset();
    return 0;
}

} // namespace

int runProgram(int argc, char** argv) {
    Prompts::expectBackend();
    installFileNameEncoding();
    SingleApplication app(argc, argv, instanceKey(argv[0]));
    // Before any prompt, the "already running" box too: it is all a second start shows.
    installWidgetPrompts();
    if (app.isRunning()) {
        Prompts::message(PromptIcon::Critical, QString(),
                         QStringLiteral(ZRQ_PRODUCT " ") + tr("is already running !") +
                             QLatin1Char('\n') + tr("Can't start more than one instance of") +
                             QStringLiteral(" " ZRQ_PRODUCT),
                         {QStringLiteral("Ok")}, QStringLiteral("Ok"));
        // A host waits for a status: it learns that nothing was processed.
        const int code = chooseRoad(argc, argv) == Road::Plugin ? reportAlreadyRunningToHost() : 0;
        // _Exit neither flushes the C streams nor runs destructors, so buffered output would be
        // lost without this call. The status 255 is what -1 looks like in an 8-bit exit status.
        std::fflush(nullptr);
        std::_Exit(code == 0 ? 0 : 255);
    }

    QCoreApplication::setOrganizationDomain(QStringLiteral(ZRQ_ORGANISATION_DOMAIN));
    QCoreApplication::setOrganizationName(QStringLiteral(ZRQ_ORGANISATION));
    QCoreApplication::setApplicationName(QStringLiteral(ZRQ_PRODUCT));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRQ_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    // A default-constructed QSettings finds its store through the organisation and application
    // names, so they have to be set above this line.
    QSettings settings;

    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    installProgramLook(settings.value(QStringLiteral("UserFontSize"), 8).toInt());

    // Created ahead of the engine object because both failure branches below pass it to
    // showFatalErrorDialog.
    gTraceLog = new TraceLog;
    traceValue("ZQ-Main() Quenvar - begin", QDateTime::currentDateTime().toString(Qt::TextDate));

    trace("ZQ-Main() - load Translator", TraceMarker::Begin);
    // installTranslator does not take ownership, so the translator must live as long as texts are
    // looked up; as a local here it lasts through either road.
    QTranslator translator;
    const QString locale = QLocale::system().name();
    // For "de_DE", load tries "zrquenvar_de_DE" and then falls back to shorter names such as
    // "zrquenvar_de". When nothing is found, the texts appear as written in the source.
    translator.load(QStringLiteral("zrquenvar_") + locale, QStringLiteral(":/translations"));
    QCoreApplication::installTranslator(&translator);
    traceValue("ZQ-Main() - load Translator, end", locale);

    ZrUpdateManager updates;
    // The answer box waits while an engine call pumps events.
    updates.setBusyQuery(&MyMainWindow::engineRunning);
    if (updates.shouldAutoCheckForUpdate()) updates.requestUpdateInfo(QStringLiteral(ZRQ_PRODUCT));

    try {
        // If the constructor throws, the assignment does not happen and gImProc is not left
        // pointing at a half-made object. A ProgramError supplies its text for the dialog; any
        // other exception is shown without details.
        gImProc = new ZrImProc;
    } catch (const ProgramError& e) {
        showFatalErrorDialog(gTraceLog, kFatalEngineBinding, tr("Proc Engine Not Found"),
                             QString::fromLocal8Bit(e.what()));
        deleteBindingAndTrace();
        return -2;
    } catch (...) {
        showFatalErrorDialog(gTraceLog, kFatalEngineBinding, tr("Proc Engine Not Found"),
                             QString());
        deleteBindingAndTrace();
        return -2;
    }

    if (chooseRoad(argc, argv) == Road::Plugin) {
        WindowPluginHost host(app);
        const int code = runPluginExchange(host);
        deleteBindingAndTrace(); // the run has deleted them already, before its window
        return code;
    }

    // Whatever reaches here (allocation, image library, integer codes, messages) ends the run
    // with -1 instead of terminating the process.
    try {
        return runStandaloneRoad(argc, argv, app);
    } catch (const std::exception& e) {
        traceValue("ZQ-Main(), exception", QString::fromLocal8Bit(e.what()));
        std::fprintf(stderr, "%s: %s\n", ZRQ_PRODUCT, e.what());
    } catch (int code) {
        traceValue("ZQ-Main(), exception", code);
        std::fprintf(stderr, "%s: error %d\n", ZRQ_PRODUCT, code);
    } catch (const char* text) {
        traceValue("ZQ-Main(), exception", QString::fromLocal8Bit(text));
        std::fprintf(stderr, "%s: %s\n", ZRQ_PRODUCT, text);
    } catch (...) {
        traceValue("ZQ-Main(), exception", QStringLiteral("unknown"));
        std::fprintf(stderr, "%s: unknown error\n", ZRQ_PRODUCT);
    }
    deleteBindingAndTrace();
    return -1;
}
