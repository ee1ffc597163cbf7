/*
 * Answers prompt requests with Qt's modal dialogs. installWidgetPrompts hands showPrompt to
 * Prompts as its backend; showPrompt picks a dialog by the request's kind and reports the result
 * as a text code, such as "Ok" or "Cancel", plus a value for paths and typed text. dialogPrompt
 * goes the other way, wrapping an existing QDialog in a request whose run callback executes it.
 */
#include "widgetprompts.h"

#include "prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

struct StandardButton {
    const char* code;
    QMessageBox::StandardButton button;
};

// Codes that get Qt's own button, with its role and placement. The match is exact and
// case-sensitive.
const StandardButton kStandardButtons[] = {
    {"Ok", QMessageBox::Ok},       {"Cancel", QMessageBox::Cancel},
    {"Yes", QMessageBox::Yes},     {"No", QMessageBox::No},
    {"Save", QMessageBox::Save},   {"Discard", QMessageBox::Discard},
    {"Close", QMessageBox::Close}, {"Abort", QMessageBox::Abort},
    {"Retry", QMessageBox::Retry}, {"Ignore", QMessageBox::Ignore},
    {"Open", QMessageBox::Open},   {"Apply", QMessageBox::Apply},
};

QMessageBox::Icon boxIcon(PromptIcon icon) {
    switch (icon) {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Critical:
        return QMessageBox::Critical;
    case PromptIcon::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

QString showMessage(const PromptRequest& r) {
    QMessageBox box;
    box.setIcon(boxIcon(r.icon));
    if (!r.iconPicture.isEmpty()) box.setIconPixmap(QPixmap(r.iconPicture));
    box.setWindowTitle(r.title);
    box.setText(r.text);
    box.setInformativeText(r.informative);
    box.setDetailedText(r.detail);
    // Remembers which code belongs to which button, since the box reports the clicked button and
    // the caller expects a code.
    QMap<QAbstractButton*, QString> codes;
    for (const PromptButton& b : r.buttons) {
        QAbstractButton* button = nullptr;
        for (const StandardButton& s : kStandardButtons)
            if (b.code == QLatin1String(s.code)) button = box.addButton(s.button);
        // A code outside the table becomes an action button, labelled with the code itself when no
        // text is given. A known code with a text keeps its standard role and changes just its
        // label: "Ok" with "Replace" is still the accepting button.
        if (!button)
            button = box.addButton(b.text.isEmpty() ? b.code : b.text, QMessageBox::ActionRole);
        else if (!b.text.isEmpty())
            button->setText(b.text);
        codes.insert(button, b.code);
        if (b.code == r.defaultCode)
            if (auto* push = qobject_cast<QPushButton*>(button)) box.setDefaultButton(push);
    }
    box.exec();
    // With no clicked button found in the map, the answer is "Cancel".
    return codes.value(box.clickedButton(), QStringLiteral("Cancel"));
}

PromptAnswer showPrompt(const PromptRequest& r) {
    QString value;
    switch (r.kind) {
    case PromptKind::Message:
        return {showMessage(r), QString()};
    case PromptKind::Dialog:
        // A dialog request without a run callback answers with its default code.
        return {r.run ? r.run() : r.defaultCode, QString()};
    case PromptKind::OpenFile:
        value = QFileDialog::getOpenFileName(nullptr, r.title, r.directory, r.filter);
        break;
    case PromptKind::SaveFile: {
        QString chosen;
        // Also returns the name filter the user selected, as the answer's third field.
        value = QFileDialog::getSaveFileName(nullptr, r.title, r.directory, r.filter, &chosen);
        return {value.isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("Ok"), value, chosen};
    }
    case PromptKind::Folder:
        value = QFileDialog::getExistingDirectory(nullptr, r.title, r.directory,
                                                  QFileDialog::ShowDirsOnly |
                                                      QFileDialog::DontResolveSymlinks);
        break;
    case PromptKind::Text: {
        // The flag tells cancelling apart from confirming an empty text, which is a valid "Ok"
        // here; the path dialogs treat an empty result as "Cancel".
        bool ok = false;
        value = QInputDialog::getText(nullptr, r.title, r.text, QLineEdit::Normal, r.value, &ok);
        if (!ok) return {QStringLiteral("Cancel"), QString()};
        return {QStringLiteral("Ok"), value};
    }
    }
    return {value.isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("Ok"), value};
}

} // namespace

void installWidgetPrompts() {
    Prompts::setBackend(showPrompt);
}

PromptRequest dialogPrompt(QDialog& dialog, const QString& defaultCode, bool* shown) {
    PromptRequest r;
    r.kind = PromptKind::Dialog;
    r.title = dialog.windowTitle();
    r.buttons = {{QStringLiteral("Ok"), QString()}, {QStringLiteral("Cancel"), QString()}};
    r.defaultCode = defaultCode;
    // The callback holds a reference to the dialog and the raw `shown` pointer, so both must live
    // as long as the request. `*shown` is set just before the dialog runs and is not cleared here:
    // the caller has to start it as false.
    r.run = [&dialog, shown] {
        if (shown) *shown = true;
        return dialog.exec() == QDialog::Accepted ? QStringLiteral("Ok") : QStringLiteral("Cancel");
    };
    return r;
}

bool askDialog(QDialog& dialog, const QString& defaultCode, bool* shown) {
    return Prompts::ask(dialogPrompt(dialog, defaultCode, shown)).accepted();
}
