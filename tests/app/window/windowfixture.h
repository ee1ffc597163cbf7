// Window tests' common start: a standalone editor window (in the mode started with a file when
// asked), shown and exposed, with a small photo opened.
#pragma once

#include "mymainwindow.h"
#include "zrqtest.h"

#include <memory>

namespace zrqtest {

inline void openTestWindow(std::unique_ptr<MyMainWindow>& w, QString& photo, int mode = 0) {
    w = std::make_unique<MyMainWindow>();
    if (mode == MyMainWindow::CommandLineFile) {
        w->editMode = mode;
        emit w->editorModeChanged(mode);
    }
    w->resize(1000, 700);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    photo = writeTestPhoto("photo.png", 48, 32);
    QVERIFY(w->openImage(photo));
}

} // namespace zrqtest
