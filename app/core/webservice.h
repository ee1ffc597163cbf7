// What the program's two web services (update information, usage analytics) share: which
// addresses they may reach, and a GET that cannot grow without bound or hang.
//
// The service addresses and the analytics token are build settings. An environment variable may
// replace an address only with a loopback one (local test servers); everything else must be
// https, checked by Qt's certificate verification.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace WebService {

// Environment variables that may point a service at a local server.
constexpr const char* kUpdateUrlVariable = "ZRQ_UPDATE_URL";
constexpr const char* kAnalyticsUrlVariable = "ZRQ_ANALYTICS_URL";
// Read only while the analytics address is a loopback override.
constexpr const char* kAnalyticsTokenVariable = "ZRQ_ANALYTICS_TOKEN";

// A literal loopback address (127.0.0.0/8, ::1) or "localhost"; never a name that merely
// starts like one.
bool isLoopbackHost(const QString& host);
// https to any host; plain http only to a loopback host. Anything else (no host, other
// schemes, user names in the address) is refused.
bool isAcceptedServiceUrl(const QUrl& url);
// The address a service uses: the environment's when it is set, names a loopback host and is
// accepted; otherwise the build's when accepted; otherwise empty (the service is off). A refused
// value writes one line to standard error. The result's path always ends with "/".
QUrl serviceBaseUrl(const QString& buildValue, const char* environmentVariable);
// Replaces a service's address with one that isAcceptedServiceUrl allows, its path made to end
// in "/" so that relative paths resolve below it; false, leaving it unchanged, otherwise.
bool replaceBaseUrl(QUrl* base, const QUrl& url);

QUrl updateBaseUrl();
QUrl analyticsBaseUrl();
// The build's project token, or the environment's while the analytics address is overridden
// by a loopback one. Empty means analytics is off.
QString analyticsToken();

struct Limits {
    qint64 maxReplyBytes; // a reply announcing or delivering more is aborted
    int timeoutMs;        // a request still running after this long is aborted
};

// Starts a GET that follows no redirect and is aborted beyond the limits; an aborted reply
// finishes with an error like any failed one. The reply belongs to the caller.
QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, const Limits& limits);
// The body of a finished reply: false (and no body) for an error, a status other than 2xx, or
// more bytes than the limit allows.
bool readBody(QNetworkReply* reply, const Limits& limits, QByteArray* body);

} // namespace WebService
