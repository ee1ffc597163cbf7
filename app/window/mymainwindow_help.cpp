// The editor window's help: first-run guide, preferences, update check, web pages and About.
#include "mymainwindow.h"

#include "appidentity.h"
#include "buildstamp.h"
#include "firsttimeui.h"
#include "imageview.h"
#include "mixpanel.h"
#include "preferencesdialog.h"
#include "prompts.h"
#include "updatemanager.h"
#include "widgetprompts.h"

#include <QDesktopServices>
#include <QSettings>
#include <QTimer>
#include <QUrl>

void MyMainWindow::showFirstTimeUI() {
    if (QSettings().value(QStringLiteral("ZR_SHOW_FIRST_TIME_UI"), false).toBool()) {
        // The choice about usage data was offered on an earlier start.
        if (analytics) analytics->openGate();
        return;
    }
    forcedShowFirstTimeUI();
}

void MyMainWindow::forcedShowFirstTimeUI() {
    if (noUI || guide) return;
    // Not over a batch or while the engine pumps events: shown once they are over.
    if (batching || engineRunning()) {
        QTimer::singleShot(1000, this, &MyMainWindow::forcedShowFirstTimeUI);
        return;
    }
    imageView->setAcceptDrops(false);
    guide = new ZRFirstTimeUI;
    guide->setAttribute(Qt::WA_DeleteOnClose);
    // However it ends (Close, Skip, Esc), drops come back and the usage choice has been seen.
    connect(guide, &QDialog::finished, this, &MyMainWindow::onFirstTimeUiClosed);
    guide->show();
}

void MyMainWindow::onFirstTimeUiClosed() {
    imageView->setAcceptDrops(editMode == Standalone);
    allowUsageData = QSettings().value(QStringLiteral("ALLOW_COLLECT_USAGE_DATA"), true).toBool();
    if (analytics) analytics->openGate();
}

void MyMainWindow::doPreferences() {
    ZrPreferencesDialog dialog;
    askDialog(dialog, QStringLiteral("Cancel"));
}

void MyMainWindow::checkForUpdate() {
    // Without an update address the check would end without a word: the user asked, so say why.
    if (updateManager->baseUrl().isEmpty()) {
        Prompts::message(PromptIcon::Information, tr(ZRQ_PRODUCT),
                         tr("This build has no update check."), {QStringLiteral("Ok")},
                         QStringLiteral("Ok"));
        return;
    }
    updateManager->requestUpdateInfo(QStringLiteral(ZRQ_PRODUCT));
}

void MyMainWindow::openWebPage(const char* path) {
    QDesktopServices::openUrl(QUrl(QStringLiteral(ZRQ_SUPPORT_SITE) + QLatin1String(path)));
}

void MyMainWindow::getUserGuide() {
    openWebPage("/quenvar/usersguide");
}

void MyMainWindow::goToTutorialUrl() {
    openWebPage("/tutorials/quenvar.html");
}

void MyMainWindow::goToSupportUrl() {
    openWebPage("/support");
}

void MyMainWindow::goToProductUrl() {
    openWebPage("/quenvar");
}

void MyMainWindow::goToForumUrl() {
    openWebPage("/my-account");
}

void MyMainWindow::doAbout() {
    PromptRequest r;
    r.kind = PromptKind::Message;
    r.icon = PromptIcon::Information;
    r.title = tr("About Brisolt Quenvar");
    r.text = tr("<h3>Brisolt Quenvar V%1</h3><p>Build %2")
                 .arg(QStringLiteral(ZRQ_VERSION), QString::fromLatin1(buildStamp()));
    r.buttons = {{QStringLiteral("Ok"), QString()}};
    r.defaultCode = QStringLiteral("Ok");
    Prompts::ask(r);
}
