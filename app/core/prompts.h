// The one door through which the program asks the user anything modal: message boxes, the
// fatal-error dialog, file and folder pickers, text prompts and option dialogs.
//
// With ZRQ_PROMPTS=log (or with no interactive backend installed) nothing is shown: each prompt
// writes one line "prompt: TITLE | TEXT | CODE" to standard error, CODE being the answer taken,
// and the default answer is returned, so scripts and tests never block. Answers can be scripted
// in-process (pushAnswer) or, for a child process, through ZRQ_PROMPT_ANSWERS=FILE, one answer a
// line, taken in order before falling back to the defaults.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <utility>

enum class PromptKind { Message, OpenFile, SaveFile, Folder, Text, Dialog };
enum class PromptIcon { None, Information, Warning, Critical, Question };

struct PromptButton {
    QString code; // the answer's code: a standard button's name ("Ok", "Yes") or the text
    QString text; // what the button shows
};

struct PromptRequest {
    PromptKind kind = PromptKind::Message;
    PromptIcon icon = PromptIcon::None;
    QString title;
    QString text;
    QString informative; // message boxes: the informative text below the main text
    QString iconPicture; // message boxes: a resource picture used instead of the icon
    QString detail;      // message boxes: the detailed text, shown on request
    QVector<PromptButton> buttons;
    QString defaultCode; // the answer taken without a user; "" for pickers (cancel)
    QString directory;   // pickers: the proposed folder or file
    QString filter;      // file pickers: the name filter
    QString value;       // text prompts: the proposed text
    // Dialogs: shows the dialog modally and returns "Ok" or "Cancel"; only called when a user
    // answers, otherwise `defaultCode` is taken and the dialog keeps its defaults.
    std::function<QString()> run;
};

struct PromptAnswer {
    PromptAnswer(QString code = QString(), QString value = QString(), QString filter = QString())
        : code(std::move(code)), value(std::move(value)), filter(std::move(filter)) {}

    QString code;   // the button chosen; "Ok" or "Cancel" for pickers and text prompts
    QString value;  // the chosen path or entered text; empty when cancelled
    QString filter; // file pickers: the file type the user chose, empty when unknown
    bool accepted() const { return code == QLatin1String("Ok"); }
};

// Shows a prompt for real; installed by the widget layer.
using PromptBackend = std::function<PromptAnswer(const PromptRequest&)>;

class Prompts {
public:
    static void setBackend(PromptBackend backend);
    // Declares that this process shows its prompts for real once start-up has installed the
    // backend: a prompt asked before that is a fault (nobody would see it), reported on
    // standard error as "prompt before its backend: " and the log line.
    static void expectBackend();
    // Queues an answer for the next prompt (tests); "" takes that prompt's default.
    static void pushAnswer(const QString& codeOrValue);
    static void clearAnswers();
    // Every prompt asked since the last clear, in order (tests).
    static const QVector<PromptRequest>& history();
    static void clearHistory();

    static PromptAnswer ask(const PromptRequest& request);

    // A message box with standard buttons named by code ("Ok", "Cancel", "Yes", "No", ...).
    static QString message(PromptIcon icon, const QString& title, const QString& text,
                           const QStringList& buttonCodes, const QString& defaultCode);
    static QString openFile(const QString& caption, const QString& directory,
                            const QString& filter);
    // `chosenFilter`, when given, receives the file type the user picked ("" when unknown).
    static QString saveFile(const QString& caption, const QString& proposed, const QString& filter,
                            QString* chosenFilter = nullptr);

    // The line written in log mode, without its line feed.
    static QString logLine(const PromptRequest& request, const QString& code);
};
