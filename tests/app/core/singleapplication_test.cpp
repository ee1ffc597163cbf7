// The application object ends its event loop on an exception from an event handler and hands
// the exception to main, whatever its type, instead of letting it unwind through Qt.
#include "singleapplication.h"
#include "startup.h"
#include "zrqtest.h"

#include <QTimer>

#include <new>

class Thrower : public QObject {
public:
    std::function<void()> doThrow;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) doThrow();
        return QObject::event(e);
    }
};

class SingleApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void firstInstance() {
        auto* app = qobject_cast<SingleApplication*>(qApp);
        QVERIFY(app);
        QVERIFY(!app->isRunning());
    }

    void exceptionsFromEventHandlersEndTheLoop_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("integer code") << 0;
        QTest::newRow("allocation") << 1;
        QTest::newRow("character string") << 2;
    }

    void exceptionsFromEventHandlersEndTheLoop() {
        QFETCH(int, kind);
        auto* app = qobject_cast<SingleApplication*>(qApp);
        Thrower t;
        t.doThrow = [kind] {
            if (kind == 0) throw -1004;
            if (kind == 1) throw std::bad_alloc();
            throw "ProcEngine Error";
        };
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QTimer::singleShot(5000, app, [] { QCoreApplication::exit(7); }); // never hang
        QCOMPARE(app->exec(), -1);
        int caught = -1;
        try {
            app->rethrowPending();
        } catch (int) {
            caught = 0;
        } catch (const std::bad_alloc&) {
            caught = 1;
        } catch (const char*) {
            caught = 2;
        }
        QCOMPARE(caught, kind);
        app->rethrowPending(); // nothing pending any more
    }
};

ZRQ_TEST_MAIN_WITH(SingleApplication, SingleApplicationTest, , instanceKey("zrq-test"))
#include "singleapplication_test.moc"
