// The once-a-day update check. It asks nothing yet: no update service is configured.
#pragma once

#include <QString>

class ZrUpdateManager {
public:
    bool shouldAutoCheckForUpdate() { return false; }
    void requestUpdateInfo(const QString&) {}
};
