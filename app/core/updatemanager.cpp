#include "updatemanager.h"

#include "appidentity.h"
#include "prompts.h"

#include <QDesktopServices>
#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QVersionNumber>

#include <cstdio>

namespace {

const char* const kLastCheckKey = "LAST_AUTOUPD";
const char* const kLastCheckFormat = "yyyyMMdd";
const char* const kAutoCheckKey = "ENABLE_AUTOUPD";
const char* const kUpdateFile = "updates/brisoltquenvar6_win.txt";
// While an engine call runs the box is retried at this pace.
const int kIdlePollMs = 200;

} // namespace

ZrUpdateManager::ZrUpdateManager(QObject* parent)
    : QObject(parent), version_(QStringLiteral(ZRQ_VERSION)),
      baseUrl_(WebService::updateBaseUrl()) {
    idleTimer_.setInterval(kIdlePollMs);
    connect(&idleTimer_, &QTimer::timeout, this, &ZrUpdateManager::showWhenIdle);
}

bool ZrUpdateManager::shouldAutoCheckForUpdate(const QDate& today) {
    QSettings settings;
    if (settings.value(QLatin1String(kAutoCheckKey), 1).toInt() != 1) return false;
    const QDate last = QDate::fromString(
        settings.value(QLatin1String(kLastCheckKey), QStringLiteral("20100101")).toString(),
        QLatin1String(kLastCheckFormat));
    // A date after today comes from a clock that was wrong once; honouring it would stop the
    // check until that day, possibly for years.
    if (last.isValid() && last == today) return false;
    settings.setValue(QLatin1String(kLastCheckKey),
                      today.toString(QLatin1String(kLastCheckFormat)));
    return true;
}

void ZrUpdateManager::requestUpdateInfo(const QString& productName) {
    productTag_ = QString(productName).remove(QRegularExpression(QStringLiteral("\\s")));
    version_ = QStringLiteral(ZRQ_VERSION);
    if (baseUrl_.isEmpty()) {
        // No update service is configured in this build: the check ends without an answer.
        QMetaObject::invokeMethod(
            this, [this] { emit checkFinished(Result::NoAnswer); }, Qt::QueuedConnection);
        return;
    }
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        connect(network_, &QNetworkAccessManager::finished, this, &ZrUpdateManager::chkUpd_Parse);
    }
    WebService::get(*network_, baseUrl_.resolved(QUrl(QLatin1String(kUpdateFile))), limits_);
}

bool ZrUpdateManager::isNewerVersion(const QString& latest, const QString& current) {
    int latestEnd = 0;
    int currentEnd = 0;
    const QString l = latest.trimmed();
    const QString c = current.trimmed();
    const QVersionNumber lv = QVersionNumber::fromString(l, &latestEnd).normalized();
    const QVersionNumber cv = QVersionNumber::fromString(c, &currentEnd).normalized();
    if (lv.isNull()) return false;
    const int order = QVersionNumber::compare(lv, cv);
    if (order != 0) return order > 0;
    return l.mid(latestEnd) > c.mid(currentEnd);
}

void ZrUpdateManager::chkUpd_Parse(QNetworkReply* reply) {
    reply->deleteLater();
    QDomDocument document;
    QByteArray body;
    // Errors, other answers and bodies that are not XML leave the document empty, so the
    // look-up below finds nothing. A failed parse keeps what it read so far: drop it.
    if (WebService::readBody(reply, limits_, &body) && !document.setContent(body))
        document = QDomDocument();
    const QDomElement root = document.documentElement();
    const QDomElement first =
        root.tagName() == productTag_ ? root.firstChildElement() : QDomElement();
    if (first.isNull() || first.tagName() != QLatin1String("version")) {
        finish({Result::NoAnswer, QString(), QString()});
        return;
    }
    latestVersion_ = first.text().trimmed();
    qDebug("ZrUpdateManager::autoUpd_Parse, latest version = %s", qUtf8Printable(latestVersion_));
    if (QVersionNumber::fromString(latestVersion_).isNull()) {
        // A version that is no version number is an unreadable reply.
        finish({Result::NoAnswer, QString(), QString()});
        return;
    }
    if (!isNewerVersion(latestVersion_, version_)) {
        finish({Result::UpToDate, QString(), QString()});
        return;
    }
    // notes and link count only in this order, directly after version.
    Answer answer{Result::UpdateOffered, QString(), QString()};
    QDomElement next = first.nextSiblingElement();
    if (next.tagName() == QLatin1String("notes")) {
        answer.notes = next.text();
        next = next.nextSiblingElement();
    }
    if (next.tagName() == QLatin1String("link")) answer.link = next.text().trimmed();
    finish(answer);
}

void ZrUpdateManager::finish(const Answer& answer) {
    const bool shows =
        answer.result == Result::UpdateOffered || (answer.result == Result::UpToDate && !quiet_);
    if (!shows) {
        emit checkFinished(answer.result);
        return;
    }
    if (busy_ && busy_()) {
        pending_ = answer;
        idleTimer_.start();
        return;
    }
    present(answer);
}

void ZrUpdateManager::showWhenIdle() {
    if (!pending_ || (busy_ && busy_())) return;
    idleTimer_.stop();
    const Answer answer = *pending_;
    pending_.reset();
    present(answer);
}

void ZrUpdateManager::present(const Answer& answer) {
    PromptRequest r;
    r.kind = PromptKind::Message;
    if (answer.result == Result::UpdateOffered) {
        r.iconPicture = QStringLiteral(":/resources/icon/kvapp_icon.png");
        r.text = tr("Updates Available");
        r.informative =
            tr("Do you want to download version V%1 from our download site?").arg(latestVersion_);
        r.detail = answer.notes;
        r.buttons = {{QStringLiteral("Yes"), QString()}, {QStringLiteral("No"), QString()}};
        r.defaultCode = QStringLiteral("Yes");
        if (Prompts::ask(r).code == QLatin1String("Yes")) openDownloadPage(answer.link);
    } else {
        r.iconPicture = QStringLiteral(":/resources/myApp_icon.png");
        r.text = tr("Updates Not Available");
        r.informative = tr("You are running the latest version of the software. \n");
        r.buttons = {{QStringLiteral("Ok"), QString()}};
        r.defaultCode = QStringLiteral("Ok");
        Prompts::ask(r);
    }
    emit checkFinished(answer.result);
}

void ZrUpdateManager::openDownloadPage(const QString& link) {
    // The reply names the page; only an https page is opened, never a file, a program or a
    // page that could be altered on its way.
    const QUrl url(link, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
        QDesktopServices::openUrl(url);
        return;
    }
    std::fprintf(stderr, "Update link refused: %s\n", link.toLocal8Bit().constData());
}
