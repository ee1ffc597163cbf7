// Shows the program's prompts with Qt's dialogs when a user is there to answer them.
#pragma once

void installWidgetPrompts();
