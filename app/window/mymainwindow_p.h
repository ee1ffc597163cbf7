// What the files of the editor window share and nothing else needs.
#pragma once

namespace mainwindow {

// The box after a full-size run that failed (OK, Save, Save As).
void showProcessingError();

} // namespace mainwindow
