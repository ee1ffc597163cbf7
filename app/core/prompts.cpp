/*
 * Answers the program's message boxes, dialogs, file pickers and text prompts through one
 * function, so they can run on screen, from a script or unattended. The message and file helpers
 * build a request and pass it to ask, which records it and takes the next scripted answer, else
 * calls the installed backend, else falls back to a default. One shared state holds the backend,
 * the answer queue and the history, so scripted answers are used up in the order the prompts
 * appear.
 */
#include "prompts.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <deque>

namespace {

struct PromptState {
    PromptBackend backend;
    // Only turns on the warning in ask; it does not change which answer is given.
    bool backendExpected = false;
    std::deque<QString> answers;
    bool answerFileRead = false;
    QVector<PromptRequest> history;
};

PromptState& state() {
    static PromptState s;
    return s;
}

bool logMode() {
    return qEnvironmentVariable("ZRQ_PROMPTS") == QLatin1String("log");
}

// A child process gets its scripted answers from a file, read at the first prompt.
void readAnswerFile(PromptState& s) {
    if (s.answerFileRead) return;
    // Set before the path is checked, so a missing or unreadable file is not tried again. Lines
    // read here queue behind answers pushed before the first prompt, and clearing the queue
    // earlier does not stop them from loading.
    s.answerFileRead = true;
    const QString path = qEnvironmentVariable("ZRQ_PROMPT_ANSWERS");
    if (path.isEmpty()) return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    while (!in.atEnd()) s.answers.push_back(in.readLine());
}

QString escapeLine(QString s) {
    // Backslashes go first; otherwise the ones added for line breaks would be doubled. A real line
    // break becomes \n, while a typed backslash and n become \\n, so the two stay distinct.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return s;
}

PromptAnswer defaultAnswer(const PromptRequest& r) {
    switch (r.kind) {
    case PromptKind::Message:
    case PromptKind::Dialog:
        return {r.defaultCode, QString()};
    default:
        // The value stays empty, so a file picker's caller gets an empty path.
        return {QStringLiteral("Cancel"), QString()};
    }
}

// A scripted answer names a button by code or by text; for pickers and text prompts it is the
// value itself. An empty line takes the default.
PromptAnswer scriptedAnswer(const PromptRequest& r, const QString& a) {
    // Must precede the button search: message() leaves button texts empty, and an empty answer
    // would match the first button.
    if (a.isEmpty()) return defaultAnswer(r);
    if (r.kind == PromptKind::Message || r.kind == PromptKind::Dialog) {
        for (const PromptButton& b : r.buttons)
            if (a == b.code || a == b.text) return {b.code, QString()};
        // An answer that matches no button is passed on as the code unchanged, so callers can
        // receive a code they never offered.
        return {a, QString()};
    }
    return {QStringLiteral("Ok"), a};
}

} // namespace

void Prompts::setBackend(PromptBackend backend) {
    state().backend = std::move(backend);
}

void Prompts::expectBackend() {
    state().backendExpected = true;
}

void Prompts::pushAnswer(const QString& codeOrValue) {
    state().answers.push_back(codeOrValue);
}

void Prompts::clearAnswers() {
    state().answers.clear();
}

const QVector<PromptRequest>& Prompts::history() {
    return state().history;
}

void Prompts::clearHistory() {
    state().history.clear();
}

// For title "Save", text "Replace?", informative "a.tif" and code "Yes" the result is: prompt:
// Save | Replace?\na.tif | Yes, with the break written as two characters.
QString Prompts::logLine(const PromptRequest& r, const QString& code) {
    QString text =
        r.kind == PromptKind::Message || r.kind == PromptKind::Dialog ? r.text : r.directory;
    if (!r.informative.isEmpty()) text += QLatin1Char('\n') + r.informative;
    return QStringLiteral("prompt: ") + escapeLine(r.title) + QStringLiteral(" | ") +
           escapeLine(text) + QStringLiteral(" | ") + escapeLine(code);
}

PromptAnswer Prompts::ask(const PromptRequest& request) {
    PromptState& s = state();
    s.history.push_back(request);
    readAnswerFile(s);
    if (s.backendExpected && !s.backend) {
        const QByteArray line =
            "prompt before its backend: " + logLine(request, QString()).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    PromptAnswer answer;
    if (!s.answers.empty()) {
        answer = scriptedAnswer(request, s.answers.front());
        s.answers.pop_front();
    } else if (s.backend && !logMode()) {
        // Answers from the backend return here and leave no log line.
        return s.backend(request);
    } else {
        answer = defaultAnswer(request);
    }
    const QByteArray line = logLine(request, answer.code).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return answer;
}

QString Prompts::message(PromptIcon icon, const QString& title, const QString& text,
                         const QStringList& buttonCodes, const QString& defaultCode) {
    PromptRequest r;
    r.kind = PromptKind::Message;
    r.icon = icon;
    r.title = title;
    r.text = text;
    for (const QString& c : buttonCodes) r.buttons.push_back({c, QString()});
    r.defaultCode = defaultCode;
    return ask(r).code;
}

namespace {

QString pickFile(PromptKind kind, const QString& caption, const QString& directory,
                 const QString& filter, QString* chosenFilter = nullptr) {
    PromptRequest r;
    r.kind = kind;
    r.title = caption;
    r.directory = directory;
    r.filter = filter;
    const PromptAnswer answer = Prompts::ask(r);
    // Overwritten even after a cancel; scripted and default answers carry no filter of their own.
    if (chosenFilter) *chosenFilter = answer.filter;
    return answer.value;
}

} // namespace

QString Prompts::openFile(const QString& caption, const QString& directory, const QString& filter) {
    return pickFile(PromptKind::OpenFile, caption, directory, filter);
}

QString Prompts::saveFile(const QString& caption, const QString& proposed, const QString& filter,
                          QString* chosenFilter) {
    return pickFile(PromptKind::SaveFile, caption, proposed, filter, chosenFilter);
}
