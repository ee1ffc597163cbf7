// The program's running trace: one short line per event, kept in memory for the whole run and
// written nowhere unless the fatal-error dialog dumps it for support.
#pragma once

#include <QBuffer>
#include <QString>
#include <QVariant>

enum class TraceMarker { Begin, End, Failure };

class TraceLog {
public:
    TraceLog();
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // "tag - begin|end|failure"
    void log(const char* tag, TraceMarker marker);
    // "tag - 0x..." as %p writes the address
    void log(const char* tag, const void* address);
    // "tag - value", the value as QVariant turns itself into bytes (text as UTF-8)
    void logValue(const char* tag, const QVariant& value);

    // Everything written so far (tests, the dump).
    QByteArray contents() const;
    // After a dump the trace is closed and later lines are dropped.
    bool isOpen() const { return buffer_.isOpen(); }

private:
    friend bool dumpTraceToFile(TraceLog* trace, const QString& fileName, QString* why);
    void writeLine(const char* tag, const QByteArray& value);
    QBuffer buffer_;
};

// The process-wide trace; null before main creates it and after main deletes it.
extern TraceLog* gTraceLog;

// Writers that tolerate the trace being gone (teardown order).
void trace(const char* tag, TraceMarker marker);
void trace(const char* tag, const void* address);
void traceValue(const char* tag, const QVariant& value);

// Shows the modal fatal-error dialog (through the prompt seam) and acts on the button pressed:
// "Dump Trace" asks for a file and dumps, "Search Knowledge Base" opens the search page. The
// caller ends the program or the plug-in run afterwards.
void showFatalErrorDialog(TraceLog* trace, int code, const QString& heading, const QString& detail);
// "heading - Error Code: N", or the code text alone for an empty heading.
QString fatalErrorMainText(int code, const QString& heading);
// Writes the whole trace into the file (whole or not at all, FileCommit), then closes the trace.
// A file that cannot be written writes one line with the system's reason to standard error (and
// the reason into `why`) and leaves the trace open; the dialog then says so in a box.
bool dumpTraceToFile(TraceLog* trace, const QString& fileName, QString* why = nullptr);

// Fatal-error codes besides 1000 + an engine result.
enum FatalErrorCode {
    kFatalInputSampling = 1005,
    kFatalEngineBinding = 2000,
    kFatalGuardBytes = 2005,
    kFatalHostDepth = 2006,
    kFatalPluginException = 2007,
};
