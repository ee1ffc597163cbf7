/*
 * Collects trace lines in a memory buffer and, on a fatal error, lets the user save them or search
 * for help. The free trace functions pass their events to the process-wide log, where each one
 * becomes a line through writeLine. The dialog adds the error itself to the trace, asks through
 * Prompts and, for a dump, repeats the file picker until the dump succeeds or no file is chosen. A
 * successful dump closes the buffer, which ends the recording.
 */
#include "tracelog.h"

#include "appidentity.h"
#include "filecommit.h"
#include "prompts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

TraceLog* gTraceLog = nullptr;

TraceLog::TraceLog() {
    buffer_.open(QIODevice::ReadWrite);
}

TraceLog::~TraceLog() = default;

void TraceLog::writeLine(const char* tag, const QByteArray& value) {
    if (!buffer_.isOpen()) return; // dumped: later lines are dropped, silently
    QByteArray line(tag);
    line += " - ";
    line += value;
    line += '\n';
    buffer_.write(line);
}

void TraceLog::log(const char* tag, TraceMarker marker) {
    // Indexed by the marker's value, so the words must stay in the order of TraceMarker.
    static const char* const words[] = {"begin", "end", "failure"};
    writeLine(tag, words[int(marker)]);
}

void TraceLog::log(const char* tag, const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    writeLine(tag, text);
}

void TraceLog::logValue(const char* tag, const QVariant& value) {
    writeLine(tag, value.toByteArray());
}

QByteArray TraceLog::contents() const {
    return buffer_.data();
}

void trace(const char* tag, TraceMarker marker) {
    if (gTraceLog) gTraceLog->log(tag, marker);
}

void trace(const char* tag, const void* address) {
    if (gTraceLog) gTraceLog->log(tag, address);
}

void traceValue(const char* tag, const QVariant& value) {
    if (gTraceLog) gTraceLog->logValue(tag, value);
}

// Code 2005 with the heading "Engine" gives "Engine - Error Code: 2005".
QString fatalErrorMainText(int code, const QString& heading) {
    const QString codeText = QStringLiteral("Error Code: %1").arg(code);
    return heading.isEmpty() ? codeText : heading + QStringLiteral(" - ") + codeText;
}

// A null trace still writes a file, an empty one. The buffer is closed only after the commit
// succeeded, so a failed attempt can be repeated with another name and lines logged in between are
// kept.
bool dumpTraceToFile(TraceLog* trace, const QString& fileName, QString* why) {
    std::string error;
    if (!commitFileBytes(fileName, trace ? trace->buffer_.data() : QByteArray(), error)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n",
                     QFile::encodeName(fileName).constData(), error.c_str());
        if (why) *why = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    if (trace) trace->buffer_.close();
    return true;
}

namespace {

// The answer is ignored: there is one button, and the caller goes back to the picker either way.
void showDumpFailed(const QString& fileName, const QString& why) {
    PromptRequest r;
    r.kind = PromptKind::Message;
    r.icon = PromptIcon::Warning;
    r.iconPicture = QStringLiteral(":/resources/myApp_icon.png");
    r.text = QCoreApplication::translate("FatalError",
                                         "<h3>Dump Trace Failed</h3><p>The trace could not be "
                                         "written to %1.")
                 .arg(QDir::toNativeSeparators(fileName));
    r.informative = why;
    r.buttons = {{QStringLiteral("Ok"), QString()}};
    r.defaultCode = QStringLiteral("Ok");
    Prompts::ask(r);
}

} // namespace

void showFatalErrorDialog(TraceLog* trace, int code, const QString& heading,
                          const QString& detail) {
    const QString mainText = fatalErrorMainText(code, heading);
    // Logged before the dialog opens, so that the dumped file contains the error that led to it.
    if (trace) trace->logValue("Error", mainText);

    PromptRequest r;
    r.kind = PromptKind::Message;
    r.icon = PromptIcon::Critical;
    r.iconPicture = QStringLiteral(":/resources/myApp_icon.png");
    r.text = mainText;
    r.informative =
        detail + QStringLiteral("<p>") +
        QCoreApplication::translate(
            "FatalError",
            "The plug-in has encounterred an error, and it will terminate. \n<p>Please contact "
            "our techincal support with the dumped trace file, or \nSearch Brisolt Knowledge "
            "Base for possible solution.");
    // The translated texts serve as the button codes too, so the answer is compared with these
    // same strings and works in any language.
    const QString dump = QCoreApplication::translate("FatalError", "Dump Trace");
    const QString search = QCoreApplication::translate("FatalError", "Search Knowledge Base");
    r.buttons = {{dump, dump}, {search, search}, {QStringLiteral("Cancel"), QString()}};
    // Without a user this default leads on to the picker, whose own default is cancel, so the loop
    // below ends after one pass.
    r.defaultCode = dump;
    const QString answer = Prompts::ask(r).code;

    if (answer == dump) {
        QString proposed = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) +
                           QDir::separator() + QStringLiteral("zrtrace.txt");
        // The trace is lost when the program ends: after a failure the picker comes back, until
        // a dump succeeds or the user cancels (which is no failure to show).
        for (;;) {
            const QString file =
                Prompts::saveFile(QCoreApplication::translate("FatalError", "Save File"),
                                  QDir::toNativeSeparators(proposed), QString());
            QString why;
            // An empty name means the picker was cancelled; it leaves here, before the failure
            // box.
            if (dumpTraceToFile(trace, file, &why) || file.isEmpty()) break;
            showDumpFailed(file, why);
            proposed = file;
        }
    } else if (answer == search) {
        // The main text holds spaces, as in "Error Code: 2005"; tolerant parsing encodes them.
        QDesktopServices::openUrl(QUrl(
            QStringLiteral(ZRQ_SUPPORT_SITE) +
                QStringLiteral("/support/kb/index.php?View=search&s=1&q=%1&sb=Go").arg(mainText),
            QUrl::TolerantMode));
    }
}
