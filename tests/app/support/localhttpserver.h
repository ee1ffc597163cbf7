// A small HTTP/1.1 server on 127.0.0.1 for the web-service tests: it records each request line
// and answers every request with the same canned reply. It lives as long as the test.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        WithLength,    // Content-Length, then the body, then close
        WithoutLength, // the body in chunks, its length not announced
        Silent,        // reads the request and never answers
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        Mode mode = Mode::WithLength;
        QByteArray extraHeaders; // whole lines, each ending in "\r\n"
    };

    LocalHttpServer();
    bool isListening() const { return server_.isListening(); }
    QUrl url() const; // http://127.0.0.1:PORT/
    void setReply(const Reply& reply) { reply_ = reply; }

    const QList<QByteArray>& requestLines() const { return lines_; }
    // Waits (at most timeoutMs) until this many requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 10000);

    // A loopback port nothing listens on: connections to it are refused.
    static quint16 refusedPort();

private:
    void onConnection();

    QTcpServer server_;
    Reply reply_;
    QList<QByteArray> lines_;
};

// A usage-analytics request ("GET /track/?data=... HTTP/1.1") taken apart the way the service
// would: '+' read as a blank, then percent-decoding, then Base64.
struct TrackRequest {
    QByteArray path;
    QByteArray rawData; // the data parameter as it travelled
    QByteArray json;    // decoded
};
TrackRequest decodeTrackRequest(const QByteArray& line);
