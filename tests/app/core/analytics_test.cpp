// Usage events against a local server: each request decoded (percent-decoding as a form decoder
// does, Base64, JSON) and compared field by field; nothing sent without a token, without consent
// or before the gate opens; the identifier kept in the settings.
#include "appdelegate.h"
#include "appidentity.h"
#include "localhttpserver.h"
#include "mixpanel.h"
#include "zrqtest.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QUuid>

namespace {

// The expected JSON in trackRequestDecoded_data spells this value out again, so a change here must
// be made in those rows too.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");
const int kWaitMs = 10000;

// Takes a request line as the server recorded it. A body that is not JSON gives an empty object
// and so an empty string, which makes the caller's comparison fail instead of crashing the test.
QString eventOf(const QByteArray& line) {
    return QJsonDocument::fromJson(decodeTrackRequest(line).json)
        .object()
        .value("event")
        .toString();
}

} // namespace

// The tests share the process-wide QSettings and the environment, which init() resets before each
// one. Servers and clients are local to a test, so the number of requests starts from zero each
// time.
class AnalyticsTest : public QObject {
    Q_OBJECT
private:
    // A client that may send: token, local address, gate open.
    void prepare(Mixpanel& client, const LocalHttpServer& server) {
        // A failing QVERIFY returns from this helper only, not from the test that called it. The
        // gate then stays closed, and the caller goes on to fail at its own checks.
        QVERIFY(client.setBaseUrl(server.url()));
        client.openGate();
    }

    // After the refused events, one allowed event must arrive alone.
    void expectOnlySentinel(LocalHttpServer& server) {
        // That nothing arrives cannot be waited for, so a second client sends an event that must
        // arrive. It has its own token and open gate, because the client under test may lack
        // either; consent must be on by the time this is called.
        Mixpanel sentinel(kToken);
        prepare(sentinel, server);
        QVERIFY(sentinel.track(QStringLiteral("sentinel"), {}));
        QVERIFY(server.waitForRequests(1, kWaitMs));
        QTest::qWait(300); // a late request of the refused client would show here
        // Both checks are needed: if a refused event arrived first, it would satisfy the wait
        // above. The count catches a refused event beside the sentinel, the name one that came in
        // its place.
        QCOMPARE(server.requestLines().size(), 1);
        QCOMPARE(eventOf(server.requestLines()[0]), QStringLiteral("sentinel"));
    }

private slots:
    // A default-constructed QSettings finds its store by these two names, so they must be set
    // before init() first clears it.
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral(ZRQ_ORGANISATION));
        QCoreApplication::setApplicationName(QStringLiteral(ZRQ_PRODUCT));
    }

    void init() {
        // With the store empty there is no consent entry and no identifier. Tests that send
        // without touching the consent key rely on a missing entry counting as consent.
        QSettings().clear();
        // Variables set in the developer's shell, or left behind by environmentAddressAndToken,
        // would otherwise carry over into the next test.
        qunsetenv(WebService::kAnalyticsUrlVariable);
        qunsetenv(WebService::kAnalyticsTokenVariable);
    }

    void trackRequestDecoded_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QString>("distinctId");
        QTest::addColumn<QByteArray>("json");
        const QString id = QStringLiteral("6f1c2a3e-9b7d-4e0f-8a21-5c3d4e5f6a7b");

        // QJsonObject keeps its keys sorted by character code, so BitsPerChannel comes before
        // distinct_id whatever the order of insertion. The name and version come with the
        // UsageEvents properties, while the client adds token and distinct_id: the probe row,
        // which bypasses UsageEvents, expects no name or version.
        QTest::newRow("image loaded")
            << "imageLoaded" << UsageEvents::imageLoaded(0, 10, 20, false) << id
            << QByteArray("{\"event\":\"imageLoaded\",\"properties\":{\"BitsPerChannel\":"
                          "\"8-bit\",\"distinct_id\":\"6f1c2a3e-9b7d-4e0f-8a21-5c3d4e5f6a7b\","
                          "\"editMode\":0,\"imageSize\":\"10 x 20\",\"name\":\"BrisoltQuenvar\","
                          "\"token\":\"0123456789abcdef0123456789abcdef\",\"version\":\"6.0.0\"}"
                          "}");
        QTest::newRow("16-bit image in command-line mode")
            << "imageLoaded" << UsageEvents::imageLoaded(2, 6000, 4000, true) << id
            << QByteArray("{\"event\":\"imageLoaded\",\"properties\":{\"BitsPerChannel\":"
                          "\"16-bit\",\"distinct_id\":\"6f1c2a3e-9b7d-4e0f-8a21-5c3d4e5f6a7b\","
                          "\"editMode\":2,\"imageSize\":\"6000 x 4000\",\"name\":"
                          "\"BrisoltQuenvar\",\"token\":\"0123456789abcdef0123456789abcdef\","
                          "\"version\":\"6.0.0\"}}");
        // The 123 ms of the start time are dropped, and locale holds the name of the country, not
        // of the language.
        QTest::newRow("app started, start time to the second")
            << "appStarted"
            << UsageEvents::appStarted(1, QStringLiteral("Linux Debian GNU/Linux 12 (bookworm)"),
                                       QDateTime(QDate(2016, 2, 26), QTime(9, 40, 49, 123)),
                                       QLocale(QLocale::German, QLocale::Germany))
            << id
            << QByteArray("{\"event\":\"appStarted\",\"properties\":{\"distinct_id\":"
                          "\"6f1c2a3e-9b7d-4e0f-8a21-5c3d4e5f6a7b\",\"editMode\":1,\"locale\":"
                          "\"Germany\",\"name\":\"BrisoltQuenvar\",\"startTime\":"
                          "\"2016-02-26T09:40:49\",\"sysInfo\":\"Linux Debian GNU/Linux 12 "
                          "(bookworm)\",\"token\":\"0123456789abcdef0123456789abcdef\","
                          "\"version\":\"6.0.0\"}}");
        // 3723456 ms are 3723 whole seconds: 3600 + 2 * 60 + 3, hence 01:02:03, with the remaining
        // 456 ms cut off.
        QTest::newRow("batch, elapsed time as a duration")
            << "Batch" << UsageEvents::batch(12, 3723456) << id
            << QByteArray("{\"event\":\"Batch\",\"properties\":{\"ElapsedTime\":\"01:02:03\","
                          "\"TotalFiles\":12,\"distinct_id\":"
                          "\"6f1c2a3e-9b7d-4e0f-8a21-5c3d4e5f6a7b\",\"name\":\"BrisoltQuenvar\","
                          "\"token\":\"0123456789abcdef0123456789abcdef\",\"version\":\"6.0.0\"}"
                          "}");
        // With an empty identifier the distinct_id key is left out altogether, not sent as an
        // empty string.
        QTest::newRow("no distinct id")
            << "imageLoaded" << UsageEvents::imageLoaded(0, 1, 1, false) << ""
            << QByteArray("{\"event\":\"imageLoaded\",\"properties\":{\"BitsPerChannel\":"
                          "\"8-bit\",\"editMode\":0,\"imageSize\":\"1 x 1\",\"name\":"
                          "\"BrisoltQuenvar\",\"token\":\"0123456789abcdef0123456789abcdef\","
                          "\"version\":\"6.0.0\"}}");
        // Chosen so that the Base64 text holds '+', '/' and '=' padding.
        QTest::newRow("payload whose Base64 holds + and /")
            << "probe" << QVariantMap{{"text", QStringLiteral("?~?~?~")}} << ""
            << QByteArray("{\"event\":\"probe\",\"properties\":{\"text\":\"?~?~?~\","
                          "\"token\":\"0123456789abcdef0123456789abcdef\"}}");
    }
    void trackRequestDecoded() {
        QFETCH(QString, event);
        QFETCH(QVariantMap, properties);
        QFETCH(QString, distinctId);
        QFETCH(QByteArray, json);
        // Confirms that the row really produces the characters it was chosen for; without them the
        // check on percent-encoding below would prove little. The row is found by the start of its
        // tag, so renaming it would silently skip this step.
        if (QByteArray(QTest::currentDataTag()).startsWith("payload")) {
            const QByteArray b64 = json.toBase64();
            QVERIFY2(b64.contains('+') && b64.contains('/') && b64.endsWith('='), b64);
        }

        LocalHttpServer server;
        Mixpanel client(kToken);
        prepare(client, server);
        client.setDistinctId(distinctId);
        // The spy has to exist before track() is called, as it records only signals emitted after
        // its creation.
        QSignalSpy sent(&client, &Mixpanel::sended);
        QVERIFY(client.track(event, properties));
        QVERIFY(server.waitForRequests(1, kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, kWaitMs); // may have come while waiting above

        const TrackRequest r = decodeTrackRequest(server.requestLines()[0]);
        QCOMPARE(r.path, QByteArray("/track/"));
        // Every Base64 character outside letters and digits travels percent-encoded.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9%]+$"))
                     .match(QString::fromLatin1(r.rawData))
                     .hasMatch(),
                 r.rawData);
        // Compared byte for byte, so key order and the compact layout without spaces count as well
        // as the values.
        QCOMPARE(r.json, json);

        // Field by field, so a failure names the field.
        const QJsonObject got = QJsonDocument::fromJson(r.json).object();
        const QJsonObject want = QJsonDocument::fromJson(json).object();
        QCOMPARE(got.value("event"), want.value("event"));
        const QJsonObject gotProps = got.value("properties").toObject();
        const QJsonObject wantProps = want.value("properties").toObject();
        QCOMPARE(gotProps.keys(), wantProps.keys());
        for (const QString& key : wantProps.keys()) {
            if (gotProps.value(key) != wantProps.value(key))
                QFAIL(qPrintable(QStringLiteral("property %1 differs").arg(key)));
        }
    }

    void nothingSent_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("consent off") << "consent off";
        QTest::newRow("gate never opened") << "gate closed";
        QTest::newRow("empty token") << "empty token";
        QTest::newRow("consent withdrawn while held") << "withdrawn";
    }
    void nothingSent() {
        QFETCH(QString, scenario);
        LocalHttpServer server;
        Mixpanel client(scenario == QLatin1String("empty token") ? QString() : kToken);
        QVERIFY(client.setBaseUrl(server.url()));
        // The other two scenarios open the gate so that only the missing consent or token can be
        // the cause of the refusal. For "withdrawn" the gate opens later, once events are held.
        if (scenario != QLatin1String("gate closed") && scenario != QLatin1String("withdrawn"))
            client.openGate();
        // Set after the client was built and its gate opened: consent has to be looked up when an
        // event is tracked, not remembered from construction.
        if (scenario == QLatin1String("consent off"))
            QSettings().setValue("ALLOW_COLLECT_USAGE_DATA", false);

        // track() returns false both for an event that is dropped and for one that is held, so the
        // result alone does not tell them apart; heldEventCount() does.
        QVERIFY(!client.track(QStringLiteral("appStarted"), UsageEvents::batch(1, 1)));
        QVERIFY(
            !client.track(QStringLiteral("imageLoaded"), UsageEvents::imageLoaded(0, 1, 1, false)));
        if (scenario == QLatin1String("withdrawn")) {
            QCOMPARE(client.heldEventCount(), 2);
            QSettings().setValue("ALLOW_COLLECT_USAGE_DATA", false);
            // Opening the gate checks consent again: the two held events are discarded, not sent,
            // and the count falls from 2 to 0.
            client.openGate();
            QCOMPARE(client.heldEventCount(), 0);
        }
        // In the "gate closed" scenario the first client is still alive here, so this also shows
        // that consent alone does not release events while its gate is shut.
        QSettings().setValue("ALLOW_COLLECT_USAGE_DATA", true); // for the sentinel
        expectOnlySentinel(server);
    }

    void heldEventsSentWhenGateOpens() {
        LocalHttpServer server;
        Mixpanel client(kToken);
        QVERIFY(client.setBaseUrl(server.url()));
        QVERIFY(!client.isGateOpen());
        QVERIFY(!client.track(QStringLiteral("appStarted"), {}));
        QCOMPARE(client.heldEventCount(), 1);
        // Runs the event loop for a while, so that a request sent too early would reach the server
        // before the count is checked.
        QTest::qWait(200);
        QCOMPARE(server.requestLines().size(), 0);
        client.openGate();
        QVERIFY(client.isGateOpen());
        QCOMPARE(client.heldEventCount(), 0);
        QVERIFY(server.waitForRequests(1, kWaitMs));
        QCOMPARE(eventOf(server.requestLines()[0]), QStringLiteral("appStarted"));
        // Later events go out at once.
        QVERIFY(client.track(QStringLiteral("imageLoaded"), {}));
        // The server's count is cumulative: the held event was the first request, this one is the
        // second.
        QVERIFY(server.waitForRequests(2, kWaitMs));
    }

    void heldEventsAreCapped() {
        Mixpanel client(kToken);
        QVERIFY(client.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:8080/"))));
        // Five events more than the limit are offered. Each is answered with false, whether or not
        // there was room for it, and the count stops at the limit. The gate stays closed, so the
        // address is not contacted.
        for (int i = 0; i < Mixpanel::kMaxHeldEvents + 5; ++i)
            QVERIFY(!client.track(QStringLiteral("e"), {}));
        QCOMPARE(client.heldEventCount(), Mixpanel::kMaxHeldEvents);
    }

    void emptyMessageSendsNothing() {
        LocalHttpServer server;
        Mixpanel client(kToken);
        prepare(client, server);
        // Calls the sending step directly, with the gate open and a token set, so that only the
        // empty message can be the reason for the refusal.
        QVERIFY(!client.sendTrackRequest(QStringLiteral("track"), {}));
        expectOnlySentinel(server);
    }

    void refusedConnectionReportsError() {
        Mixpanel client(kToken);
        QVERIFY(client.setBaseUrl(
            QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::refusedPort()))));
        client.openGate();
        QSignalSpy failed(&client, &Mixpanel::error);
        QSignalSpy finished(&client, &Mixpanel::sended);
        // The error's text goes out as a critical message; the test fails if it does not.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("refused")));
        QVERIFY(client.track(QStringLiteral("appStarted"), {}));
        // sended marks the end of a failed request too, so the test can wait for it and then count
        // the errors; error must have been emitted by that time.
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(failed.size(), 1);
    }

    void environmentAddressAndToken() {
        LocalHttpServer server;
        qputenv(WebService::kAnalyticsUrlVariable, server.url().toString().toUtf8());
        qputenv(WebService::kAnalyticsTokenVariable, "ffeeddccbbaa99887766554433221100");
        // The variables must be set before this line. The token is passed in by the caller, but no
        // setBaseUrl() follows, so the client has to take the address from the environment by
        // itself.
        Mixpanel client(WebService::analyticsToken());
        QCOMPARE(client.baseUrl(), server.url());
        client.openGate();
        QVERIFY(client.track(QStringLiteral("appStarted"), {}));
        QVERIFY(server.waitForRequests(1, kWaitMs));
        const QJsonObject got =
            QJsonDocument::fromJson(decodeTrackRequest(server.requestLines()[0]).json).object();
        QCOMPARE(got.value("properties").toObject().value("token").toString(),
                 QStringLiteral("ffeeddccbbaa99887766554433221100"));
    }

    void durationText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("under a second") << qint64(999) << "00:00:00";
        // Cut, not rounded: 59999 ms stay at 59 seconds instead of becoming a full minute.
        QTest::newRow("under a minute") << qint64(59999) << "00:00:59";
        QTest::newRow("an hour") << qint64(3600000) << "01:00:00";
        // Hours run on past 24 instead of wrapping into days: 25 hours plus 61 seconds give
        // 25:01:01.
        QTest::newRow("past a day") << qint64(25) * 3600000 + 61000 << "25:01:01";
        // A negative time, as from a clock set back, is shown as zero.
        QTest::newRow("negative") << qint64(-5000) << "00:00:00";
    }
    void durationText() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(UsageEvents::durationText(ms), text);
    }

    void osName() {
        QCOMPARE(ZrAppDelegate::getOsName(),
                 QStringLiteral("Linux ") + QSysInfo::prettyProductName());
    }

    void distinctIdKeptInSettings() {
        ZrAppDelegate first;
        ZrAppDelegate second;
        // The first call makes the identifier and stores it; the second object must then read the
        // same one back from the settings.
        const QString id = first.getDistinctId();
        QVERIFY(!QUuid::fromString(id).isNull());
        QCOMPARE(second.getDistinctId(), id);
        // Two clients set up from the same settings send the same identifier.
        LocalHttpServer server;
        Mixpanel a(kToken);
        Mixpanel b(kToken);
        prepare(a, server);
        prepare(b, server);
        a.setDistinctId(first.getDistinctId());
        b.setDistinctId(second.getDistinctId());
        QVERIFY(a.track(QStringLiteral("a"), {}));
        QVERIFY(b.track(QStringLiteral("b"), {}));
        QVERIFY(server.waitForRequests(2, kWaitMs));
        // The two requests come from separate clients and may arrive in either order, so each is
        // checked for the identifier alone, not for its event name.
        for (const QByteArray& line : server.requestLines()) {
            const QJsonObject got = QJsonDocument::fromJson(decodeTrackRequest(line).json).object();
            QCOMPARE(got.value("properties").toObject().value("distinct_id").toString(), id);
        }
    }

    void distinctIdRenewed_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("never made") << QVariant();
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("not an identifier") << QVariant("00:1a:2b:3c:4d:5e");
    }
    void distinctIdRenewed() {
        QFETCH(QVariant, stored);
        // An invalid QVariant stands for a key that was never written, which differs from the next
        // row, where the key exists but holds an empty string.
        if (stored.isValid()) QSettings().setValue("ANALYTICS_DISTINCT_ID", stored);
        const QString id = ZrAppDelegate::getDistinctId();
        QVERIFY(!QUuid::fromString(id).isNull());
        QCOMPARE(QSettings().value("ANALYTICS_DISTINCT_ID").toString(), id);
        // With the stored identifier gone the next call has to make a new one; a value computed
        // from the machine would come out the same again.
        QSettings().clear();
        QVERIFY(ZrAppDelegate::getDistinctId() != id); // random, not derived from the machine
    }
};

// Network replies and timed waits need an application object with an event loop; QCoreApplication
// is enough, as no test here opens a window.
ZRQ_TEST_MAIN_WITH(QCoreApplication, AnalyticsTest)
#include "analytics_test.moc"
