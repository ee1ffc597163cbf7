/*
 * Listens on a free loopback port, logs the first line of each request and sends the reply set at
 * that moment. All of it is driven by signals, so the thread that owns the server must run its
 * event loop for anything to be answered. A separate function takes a logged analytics line apart
 * again.
 */
#include "localhttpserver.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

LocalHttpServer::LocalHttpServer() {
    connect(&server_, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
    // Port 0 lets the system pick a free port, which url() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
}

QUrl LocalHttpServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
}

bool LocalHttpServer::waitForRequests(int count, int timeoutMs) {
    // qWait keeps the event loop running, without which no request could arrive. The count covers
    // all requests since the server was made, not those since the last call.
    const QDeadlineTimer deadline(timeoutMs);
    while (lines_.size() < count && !deadline.hasExpired()) QTest::qWait(10);
    return lines_.size() >= count;
}

// Binds a port to learn a free number and closes it again; nothing reserves it afterwards.
quint16 LocalHttpServer::refusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

void LocalHttpServer::onConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        // Each connection has its own buffer, shared with its handler, because a request may
        // arrive in several pieces.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            // Everything is read, also after the answer: closing with unread bytes would reset
            // the connection and lose the answer.
            const QByteArray data = socket->readAll();
            if (request->contains("\r\n\r\n")) return;
            request->append(data);
            if (!request->contains("\r\n\r\n")) return;
            // Logged before the mode is looked at, so waitForRequests also counts requests that
            // get no answer.
            lines_ << request->left(request->indexOf("\r\n"));
            if (reply_.mode == Mode::Silent) return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply_.status) + ' ' +
                              reasonPhrase(reply_.status) + "\r\nContent-Type: text/plain\r\n" +
                              reply_.extraHeaders + "Connection: close\r\n";
            if (reply_.mode == Mode::WithLength) {
                head += "Content-Length: " + QByteArray::number(reply_.body.size()) + "\r\n";
                socket->write(head + "\r\n" + reply_.body);
            } else {
                socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
                const int chunk = 4096;
                // Each chunk is preceded by its length in hex: 5000 bytes go out as "1000" (4096)
                // and "388" (904). The zero chunk after the loop ends the body and is all that an
                // empty body sends.
                for (int at = 0; at < reply_.body.size(); at += chunk) {
                    const QByteArray part = reply_.body.mid(at, chunk);
                    socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
                }
                socket->write("0\r\n\r\n");
            }
            // Closes once the bytes still waiting have been written.
            socket->disconnectFromHost();
        });
    }
}

// "GET /track/?data=YWI%3D HTTP/1.1" gives the path "/track/", rawData "YWI%3D" and json "ab". A
// line without exactly three parts or without "?data=" gives an empty result.
TrackRequest decodeTrackRequest(const QByteArray& line) {
    TrackRequest r;
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3) return r;
    const QByteArray target = parts[1];
    const int query = target.indexOf("?data=");
    if (query < 0) return r;
    r.path = target.left(query);
    r.rawData = target.mid(query + 6);
    QByteArray form = r.rawData;
    // This must come before percent-decoding, so that "%2B" still becomes '+'. A bare '+' turns
    // into a blank, which makes the strict Base64 decoding fail and leaves json empty.
    form.replace('+', ' ');
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromPercentEncoding(form),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) r.json = *decoded;
    return r;
}
