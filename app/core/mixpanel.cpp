/*
 * Turns usage events into compact JSON, Base64-encoded in the query of a web request, and sends
 * them once a gate has been opened. The UsageEvents functions build the property maps. track()
 * adds the token and identity, then either sends the message or holds it until openGate() passes
 * the held ones on. Both paths end in sendTrackRequest(), whose replies come back through the two
 * network slots.
 */
#include "mixpanel.h"

#include "appidentity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>

namespace {

// Changing this key would orphan the stored choice, and a user who had refused would count as
// allowing again.
const char* const kConsentKey = "ALLOW_COLLECT_USAGE_DATA";

// Qt would write milliseconds; the service's fields are to the second.
QJsonValue jsonValue(const QVariant& v) {
    switch (v.userType()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(Qt::ISODate);
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    // Containers are walked here rather than left to Qt, so that a date nested in an event's
    // properties gets the same format as one at the top.
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), jsonValue(*it));
        return object;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : v.toList()) array.append(jsonValue(item));
        return array;
    }
    default:
        return QJsonValue::fromVariant(v);
    }
}

} // namespace

Mixpanel::Mixpanel(const QString& token, QObject* parent)
    : QObject(parent), baseUrl_(WebService::analyticsBaseUrl()), token_(token),
      network_(new QNetworkAccessManager(this)) {}

bool Mixpanel::usageDataAllowed() {
    // Without a stored choice the answer is yes. The setting is read on each call, so a change
    // takes effect with the next event.
    return QSettings().value(QLatin1String(kConsentKey), true).toBool();
}

bool Mixpanel::canSend() const {
    return !token_.isEmpty() && !baseUrl_.isEmpty() && usageDataAllowed();
}

void Mixpanel::openGate() {
    // Must come before the loop, since sendTrackRequest() refuses while the gate is closed.
    gateOpen_ = true;
    const QVector<QVariantMap> held = std::move(held_);
    held_.clear();
    for (const QVariantMap& message : held) sendTrackRequest(QStringLiteral("track"), message);
}

bool Mixpanel::track(const QString& event, QVariantMap properties) {
    // An event refused here is dropped, not held, so allowing collection later does not bring it
    // back.
    if (!canSend()) return false;
    properties.insert(QStringLiteral("token"), token_);
    // The identity is fixed when the event is tracked; a held event keeps the one it had then.
    if (!distinctId_.isEmpty()) properties.insert(QStringLiteral("distinct_id"), distinctId_);
    const QVariantMap message{{QStringLiteral("event"), event},
                              {QStringLiteral("properties"), properties}};
    if (!gateOpen_) {
        // Once the list is full the newest events are lost and the earliest stay. False is
        // returned for a held event too.
        if (held_.size() < kMaxHeldEvents) held_.push_back(message);
        return false;
    }
    return sendTrackRequest(QStringLiteral("track"), message);
}

QByteArray Mixpanel::encodeMessage(const QVariantMap& message) {
    return QJsonDocument(jsonValue(message).toObject()).toJson(QJsonDocument::Compact);
}

bool Mixpanel::sendTrackRequest(const QString& endpoint, const QVariantMap& message) {
    // Consent is asked again here: it may have been withdrawn while an event was held.
    if (!gateOpen_ || !canSend() || message.isEmpty()) return false;
    // Base64 carries '+', '/' and '=', which a query decoder would misread unless escaped.
    const QByteArray data =
        QUrl::toPercentEncoding(QString::fromLatin1(encodeMessage(message).toBase64()));
    // No slash is put between base and endpoint, so the base address has to end in one. Strict
    // mode rejects a malformed address instead of repairing it.
    const QUrl url(baseUrl_.toString(QUrl::FullyEncoded) + endpoint + QStringLiteral("/?data=") +
                       QString::fromLatin1(data),
                   QUrl::StrictMode);
    if (!url.isValid()) return false;
    QNetworkReply* reply = WebService::get(*network_, url, limits_);
    connect(reply, &QNetworkReply::errorOccurred, this, &Mixpanel::networkError);
    connect(reply, &QNetworkReply::finished, this, &Mixpanel::networkFinished);
    // True means the request was started; its outcome arrives by signal.
    return true;
}

void Mixpanel::networkError(QNetworkReply::NetworkError) {
    if (auto* reply = qobject_cast<QNetworkReply*>(sender()))
        qCritical("%s", qUtf8Printable(reply->errorString()));
    // Qt emits finished after an error too, so the reply is released in networkFinished() and a
    // failed request emits both error and sended.
    emit error();
}

void Mixpanel::networkFinished() {
    if (auto* reply = qobject_cast<QNetworkReply*>(sender())) reply->deleteLater();
    emit sended();
}

namespace UsageEvents {

namespace {

QVariantMap common() {
    return {{QStringLiteral("name"), QStringLiteral("BrisoltQuenvar")},
            {QStringLiteral("version"), QStringLiteral(ZRQ_VERSION)}};
}

} // namespace

QVariantMap appStarted(int editMode, const QString& osName, const QDateTime& startTime,
                       const QLocale& locale) {
    QVariantMap p = common();
    p.insert(QStringLiteral("editMode"), editMode);
    p.insert(QStringLiteral("sysInfo"), osName);
    // Stays a QDateTime here; jsonValue() makes it text on sending.
    p.insert(QStringLiteral("startTime"), startTime);
    p.insert(QStringLiteral("locale"), QLocale::countryToString(locale.country()));
    return p;
}

QVariantMap imageLoaded(int editMode, int width, int height, bool sixteenBit) {
    QVariantMap p = common();
    p.insert(QStringLiteral("editMode"), editMode);
    p.insert(QStringLiteral("imageSize"), QStringLiteral("%1 x %2").arg(width).arg(height));
    p.insert(QStringLiteral("BitsPerChannel"),
             sixteenBit ? QStringLiteral("16-bit") : QStringLiteral("8-bit"));
    return p;
}

QVariantMap batch(int totalFiles, qint64 elapsedMs) {
    QVariantMap p = common();
    p.insert(QStringLiteral("TotalFiles"), totalFiles);
    p.insert(QStringLiteral("ElapsedTime"), durationText(elapsedMs));
    return p;
}

// Negative times count as zero and part seconds are cut off: 3725900 ms gives 3725 s, hence
// "01:02:05". Hours do not wrap at 24, and from 100 on they take more digits.
QString durationText(qint64 ms) {
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace UsageEvents
