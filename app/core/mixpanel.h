// The usage-analytics client: turns an event name and its properties into the service's
// "track" request. Nothing is sent without a project token, without the user's consent
// ("ALLOW_COLLECT_USAGE_DATA") or before the window opens the gate once the first-run guide has
// offered that choice; events tracked before are held in memory and, when the gate opens, sent
// only if consent still stands.
#pragma once

#include "webservice.h"

#include <QDateTime>
#include <QLocale>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QVector>

class QNetworkAccessManager;

class Mixpanel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxReplyBytes = 16 * 1024;
    static constexpr int kTimeoutMs = 15000;
    // Held events beyond this many are dropped.
    static constexpr int kMaxHeldEvents = 32;

    // An empty token turns the client off. The address comes from the build settings.
    explicit Mixpanel(const QString& token, QObject* parent = nullptr);

    // Refused (false, unchanged) unless the address is https or loopback.
    bool setBaseUrl(const QUrl& url) { return WebService::replaceBaseUrl(&baseUrl_, url); }
    QUrl baseUrl() const { return baseUrl_; }
    QString token() const { return token_; }
    void setDistinctId(const QString& id) { distinctId_ = id; }
    QString distinctId() const { return distinctId_; }
    void setLimits(const WebService::Limits& limits) { limits_ = limits; }

    // Closed after construction. Opening it sends the held events that consent still allows.
    void openGate();
    bool isGateOpen() const { return gateOpen_; }
    int heldEventCount() const { return held_.size(); }

    // True when the request was started; false when nothing was sent (off, no consent, or held
    // until the gate opens).
    bool track(const QString& event, QVariantMap properties);
    bool sendTrackRequest(const QString& endpoint, const QVariantMap& message);

    // The message as compact JSON with sorted keys; date-times as ISO 8601 to the second,
    // times as "HH:mm:ss".
    static QByteArray encodeMessage(const QVariantMap& message);
    // Whether the user allows usage data now.
    static bool usageDataAllowed();

signals:
    void sended();
    void error();

private slots:
    void networkFinished();
    void networkError(QNetworkReply::NetworkError code);

private:
    bool canSend() const;

    QUrl baseUrl_;
    QString token_;
    QString distinctId_;
    QNetworkAccessManager* network_;
    WebService::Limits limits_{kMaxReplyBytes, kTimeoutMs};
    bool gateOpen_ = false;
    QVector<QVariantMap> held_;
};

// The properties of the program's events, built in one place so the window and the batch loop
// send the same fields.
namespace UsageEvents {

QVariantMap appStarted(int editMode, const QString& osName, const QDateTime& startTime,
                       const QLocale& locale);
// "imageSize" as "W x H", "BitsPerChannel" as "16-bit" or "8-bit".
QVariantMap imageLoaded(int editMode, int width, int height, bool sixteenBit);
// "ElapsedTime" is how long the batch took, as "HH:mm:ss".
QVariantMap batch(int totalFiles, qint64 elapsedMs);
// "HH:mm:ss"; the hours keep counting past 23.
QString durationText(qint64 ms);

} // namespace UsageEvents
