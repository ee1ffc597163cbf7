// Shows the program's prompts with Qt's dialogs when a user is there to answer them.
#pragma once

void installWidgetPrompts();

#include "prompts.h"

class QDialog;

// A modal dialog as a prompt: run for real when a user answers (`*shown` set), otherwise the
// default answer ("Ok" or "Cancel") is taken and the dialog keeps its values.
PromptRequest dialogPrompt(QDialog& dialog, const QString& defaultCode, bool* shown = nullptr);
// The same, asked at once: true when accepted.
bool askDialog(QDialog& dialog, const QString& defaultCode, bool* shown = nullptr);
