/*
 * Decides at construction whether another instance with the same key answers, and otherwise
 * becomes the instance that listens. Each new connection leads to receiveMessage, which emits the
 * text it reads. Separately, notify keeps an event handler's exception until the caller, back from
 * exec(), calls rethrowPending.
 */
#include "singleapplication.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv), key(key) {
    memory.setKey(key);
    if (memory.attach()) {
        // The segment outlives a killed instance: only a server that answers means one runs.
        QLocalSocket probe;
        probe.connectToServer(key);
        if (probe.waitForConnected(500)) {
            running = true;
            return;
        }
    } else if (!memory.create(1)) {
        // Failing to create the segment is only logged; the start goes on as the first instance.
        qDebug("Unable to create single instance.");
    }
    server = new QLocalServer(this);
    connect(server, &QLocalServer::newConnection, this, &SingleApplication::receiveMessage);
    QLocalServer::removeServer(key); // a socket file left by a killed instance
    server->listen(key);
}

void SingleApplication::receiveMessage() {
    QLocalSocket* socket = server->nextPendingConnection();
    if (!socket) return;
    if (socket->waitForReadyRead(1000)) {
        const QString text = QString::fromUtf8(socket->readAll());
        emit messageAvailable(text);
        socket->disconnectFromServer();
    } else {
        qDebug("%s", socket->errorString().toLatin1().constData());
    }
    socket->deleteLater();
}

bool SingleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Exceptions that follow while the loop is ending are dropped, so the original cause is
        // the one reported.
        if (!pending) pending = std::current_exception();
        exit(-1);
        return true;
    }
}

void SingleApplication::rethrowPending() {
    if (pending) {
        std::exception_ptr p = pending;
        // Cleared before the throw, so a later call does not raise the same exception again.
        pending = nullptr;
        std::rethrow_exception(p);
    }
}
