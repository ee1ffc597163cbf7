// The update check: asks the download site which version is the latest and offers the download
// page when it is newer. Start-up runs it once a day, quietly; the window's Help command runs it
// with the quiet flag cleared, so "up to date" is reported too.
#pragma once

#include "webservice.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

class ZrUpdateManager : public QObject {
    Q_OBJECT
public:
    enum class Result {
        NoAnswer,      // no reply, an error, or a reply without a version: nothing is shown
        UpToDate,      // shown as "Updates Not Available" unless quiet
        UpdateOffered, // "Updates Available" was shown
    };
    Q_ENUM(Result)

    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    static constexpr int kTimeoutMs = 15000;

    explicit ZrUpdateManager(QObject* parent = nullptr);

    // The once-a-day gate on "LAST_AUTOUPD": true at most once per calendar day, and never while
    // "ENABLE_AUTOUPD" is switched off. Today is stored before the check is made.
    bool shouldAutoCheckForUpdate(const QDate& today = QDate::currentDate());

    // Starts one asynchronous check; checkFinished reports how it ended.
    void requestUpdateInfo(const QString& productName);

    bool isQuiet() const { return quiet_; }
    void setQuiet(bool quiet) { quiet_ = quiet; }

    // The answer box waits while this says an engine call runs (the call pumps events, and a
    // modal box inside it would run the rest of the program under it).
    void setBusyQuery(std::function<bool()> busy) { busy_ = std::move(busy); }
    bool isWaitingForIdle() const { return pending_.has_value(); }

    // The address the check asks; refused (false, unchanged) unless it is https or loopback.
    bool setBaseUrl(const QUrl& url) { return WebService::replaceBaseUrl(&baseUrl_, url); }
    QUrl baseUrl() const { return baseUrl_; }
    void setLimits(const WebService::Limits& limits) { limits_ = limits; }

    QString version() const { return version_; }
    QString latestVersion() const { return latestVersion_; }

    // Version numbers compared part by part (10.0.0 is newer than 6.0.0); with equal numbers the
    // texts after them decide ("6.0.0a" is newer than "6.0.0"). Not a version: never newer.
    static bool isNewerVersion(const QString& latest, const QString& current);

signals:
    void checkFinished(ZrUpdateManager::Result result);

public slots:
    void chkUpd_Parse(QNetworkReply* reply);

private slots:
    void showWhenIdle();

private:
    struct Answer {
        Result result;
        QString notes;
        QString link;
    };
    void finish(const Answer& answer);
    void present(const Answer& answer);
    void openDownloadPage(const QString& link);

    QString version_;
    QString latestVersion_;
    QString productTag_;
    QNetworkAccessManager* network_ = nullptr;
    bool quiet_ = true;

    QUrl baseUrl_;
    WebService::Limits limits_{kMaxReplyBytes, kTimeoutMs};
    std::function<bool()> busy_;
    std::optional<Answer> pending_;
    QTimer idleTimer_;
};
