// The application object: a QApplication that knows whether another instance with the same key
// runs. The key names a one-byte shared-memory segment and a local server.
#pragma once

#include <QApplication>
#include <QSharedMemory>

#include <exception>

class QLocalServer;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, const QString& key);

    bool isRunning() const { return running; }

    // Exceptions must not unwind through Qt's event loop: the first one thrown by an event
    // handler is kept, the loop ends, and rethrowPending() hands it to main.
    bool notify(QObject* receiver, QEvent* event) override;
    void rethrowPending();

signals:
    void messageAvailable(QString message);

public slots:
    void receiveMessage();

private:
    bool running = false;
    QString key;
    QSharedMemory memory;
    QLocalServer* server = nullptr;
    std::exception_ptr pending;
};
