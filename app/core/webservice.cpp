/*
 * Decides which service addresses may be used and fetches small replies from them under a size and
 * time limit. A base address comes from the environment if that names a loopback host, otherwise
 * from the build, and passes isAcceptedServiceUrl before it is used. A request starts with get,
 * and once the reply has finished readBody must judge it with the same limits, since get only cuts
 * off transfers that are still running.
 */
#include "webservice.h"

#include "webservicebuild.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>

namespace WebService {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QUrl keeps IPv6 hosts without brackets.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isAcceptedServiceUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

namespace {

// QUrl::resolved replaces whatever follows the last slash: "updates/x" against "/a" gives
// "/updates/x", but against "/a/" it gives "/a/updates/x".
QUrl folderUrl(QUrl url) {
    if (!url.path().endsWith(QLatin1Char('/'))) url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

void refuse(const char* what, const QString& value) {
    std::fprintf(stderr, "%s refused: %s\n", what, value.toLocal8Bit().constData());
}

// Both tests are needed: the first keeps out remote https hosts, the second other schemes on a
// loopback host.
bool environmentOverrideActive(const char* variable) {
    if (!qEnvironmentVariableIsSet(variable)) return false;
    const QUrl url(qEnvironmentVariable(variable), QUrl::StrictMode);
    return isLoopbackHost(url.host()) && isAcceptedServiceUrl(url);
}

} // namespace

bool replaceBaseUrl(QUrl* base, const QUrl& url) {
    if (!isAcceptedServiceUrl(url)) return false;
    *base = folderUrl(url);
    return true;
}

// A refused override is reported and the build's value is used instead. An empty result means
// there is no service, which callers have to check.
QUrl serviceBaseUrl(const QString& buildValue, const char* environmentVariable) {
    if (qEnvironmentVariableIsSet(environmentVariable)) {
        if (environmentOverrideActive(environmentVariable))
            return folderUrl(QUrl(qEnvironmentVariable(environmentVariable)));
        refuse(environmentVariable, qEnvironmentVariable(environmentVariable) +
                                        QStringLiteral(" (only a loopback address may replace "
                                                       "the service address)"));
    }
    if (buildValue.isEmpty()) return QUrl();
    const QUrl url(buildValue, QUrl::StrictMode);
    if (!isAcceptedServiceUrl(url)) {
        refuse("Service address", buildValue + QStringLiteral(" (not https)"));
        return QUrl();
    }
    return folderUrl(url);
}

QUrl updateBaseUrl() {
    return serviceBaseUrl(QStringLiteral(ZRQ_BUILD_UPDATE_BASE_URL), kUpdateUrlVariable);
}

QUrl analyticsBaseUrl() {
    return serviceBaseUrl(QStringLiteral(ZRQ_BUILD_ANALYTICS_BASE_URL), kAnalyticsUrlVariable);
}

QString analyticsToken() {
    // The token variable counts only together with an accepted address override, so it is never
    // paired with the build's address.
    if (environmentOverrideActive(kAnalyticsUrlVariable) &&
        qEnvironmentVariableIsSet(kAnalyticsTokenVariable))
        return qEnvironmentVariable(kAnalyticsTokenVariable);
    return QStringLiteral(ZRQ_BUILD_ANALYTICS_TOKEN);
}

QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, const Limits& limits) {
    QNetworkRequest request(url);
    // A redirect could lead off https; the services answer in place or not at all.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(limits.timeoutMs);
    QNetworkReply* reply = network.get(request);
    const qint64 maxBytes = limits.maxReplyBytes;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes](qint64 received, qint64 total) {
                         // The total is -1 while the length is unknown; then only the bytes
                         // received can trip the limit.
                         if ((received > maxBytes || total > maxBytes) && reply->isRunning())
                             reply->abort();
                     });
    // Over a fast link the reply may already be complete here; readBody checks the size again.
    // The transfer timeout only catches silence; this also ends a reply that trickles.
    QTimer::singleShot(limits.timeoutMs, reply, [reply] {
        if (reply->isRunning()) reply->abort();
    });
    return reply;
}

// Redirects are not followed, so a 302 fails here, as does a reply without a status, which reads
// as 0. One byte beyond the limit is requested to tell a full body from an oversized one: with a
// limit of 65536, a size of 65537 is rejected.
bool readBody(QNetworkReply* reply, const Limits& limits, QByteArray* body) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) return false;
    *body = reply->read(limits.maxReplyBytes + 1);
    if (body->size() <= limits.maxReplyBytes) return true;
    body->clear();
    return false;
}

} // namespace WebService
