// Which addresses the web services may reach: the build's https address, or a loopback one from
// the environment, and nothing else.
#include "webservice.h"
#include "zrqtest.h"

#include <QApplication>

namespace {

// A variable of the test's own, passed to serviceBaseUrl() by name, so that the override rules are
// tested apart from the variables the program reads.
const char* const kTestVariable = "ZRQ_TEST_SERVICE_URL";

} // namespace

// The tests go from the inside out: which addresses are acceptable at all, how a base address is
// replaced, how the build's address and an override are weighed, and when the environment's token
// counts.
class WebServiceTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row. Without it, an override set by one row would still be there for
    // the next, and analyticsToken() could not read the build's own token first.
    void init() {
        qunsetenv(kTestVariable);
        qunsetenv(WebService::kAnalyticsUrlVariable);
        qunsetenv(WebService::kAnalyticsTokenVariable);
    }

    // The rows pin down two conditions: https may go to any host, http to a loopback one only. The
    // refused rows each break one of them or have a malformed or unwanted part.
    void acceptedAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https host") << "https://updates.example.com/" << true;
        QTest::newRow("https loopback") << "https://127.0.0.1:4443/" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/" << true;
        // The whole 127 range is loopback, not just 127.0.0.1.
        QTest::newRow("http loopback other address") << "http://127.5.6.7/" << true;
        QTest::newRow("http localhost") << "http://localhost:8080/" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:8080/" << true;
        QTest::newRow("http remote host") << "http://updates.example.com/" << false;
        QTest::newRow("http private address") << "http://10.0.0.1/" << false;
        // Here the loopback address is merely the start of a host name that can point anywhere, so
        // a check by prefix would let it through.
        QTest::newRow("http host starting like loopback")
            << "http://127.0.0.1.example.com/" << false;
        QTest::newRow("http localhost lookalike") << "http://localhost.example.com/" << false;
        // The same host is accepted above over https, so it is the user name that causes the
        // refusal.
        QTest::newRow("user name in address") << "https://user@updates.example.com/" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp loopback") << "ftp://127.0.0.1/" << false;
        // Three slashes leave the host empty and make "updates" part of the path.
        QTest::newRow("no host") << "https:///updates" << false;
        QTest::newRow("empty") << "" << false;
    }
    void acceptedAddress() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        // Strict mode makes a malformed address invalid instead of letting QUrl repair it into
        // something acceptable.
        QCOMPARE(WebService::isAcceptedServiceUrl(QUrl(url, QUrl::StrictMode)), accepted);
    }

    void replaceBaseUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("after"); // "" when refused
        QTest::newRow("loopback root") << "http://127.0.0.1:8080/"
                                       << "http://127.0.0.1:8080/";
        // The slash matters when a path is resolved against the base: without it, "v6" would be
        // replaced by the path instead of coming before it.
        QTest::newRow("folder gets its slash") << "https://updates.example.com/v6"
                                               << "https://updates.example.com/v6/";
        QTest::newRow("remote http refused") << "http://api.example.com/"
                                             << "";
        QTest::newRow("file refused") << "file:///tmp/"
                                      << "";
        QTest::newRow("no address refused") << ""
                                            << "";
    }
    void replaceBaseUrl() {
        QFETCH(QString, url);
        QFETCH(QString, after);
        const QUrl previous(QStringLiteral("https://previous.example.com/"));
        // Starts from a known address, so that a refused one can be shown to leave the base
        // untouched and not cleared or half changed.
        QUrl base = previous;
        QCOMPARE(WebService::replaceBaseUrl(&base, QUrl(url)), !after.isEmpty());
        QCOMPARE(base, after.isEmpty() ? previous : QUrl(after));
    }

    void serviceAddress_data() {
        // Kept apart from the value, because a variable that is set but empty is a different case
        // from one that is not set.
        QTest::addColumn<bool>("overrideSet");
        QTest::addColumn<QString>("overrideValue");
        QTest::addColumn<QString>("buildValue");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("refusalLine");
        const QString build = QStringLiteral("https://updates.example.com/");
        QTest::newRow("build address") << false << "" << build << build << false;
        QTest::newRow("build address gets its slash") << false << ""
                                                      << "https://updates.example.com/v6"
                                                      << "https://updates.example.com/v6/" << false;
        // No address means the service is off. That is a normal state, so it gives an empty result
        // without a message.
        QTest::newRow("no build address: off") << false << ""
                                               << ""
                                               << "" << false;
        // The build's address has to pass the same test as others. When it fails there is nothing
        // to fall back on, so the result is empty and a line reports it.
        QTest::newRow("build address over http refused") << false << ""
                                                         << "http://updates.example.com/"
                                                         << "" << true;
        QTest::newRow("loopback override")
            << true << "http://127.0.0.1:8080" << build << "http://127.0.0.1:8080/" << false;
        QTest::newRow("localhost override")
            << true << "http://localhost:9/base/" << build << "http://localhost:9/base/" << false;
        QTest::newRow("ipv6 loopback override")
            << true << "http://[::1]:8080/" << build << "http://[::1]:8080/" << false;
        QTest::newRow("loopback override without build address")
            << true << "http://127.0.0.1:8080/"
            << ""
            << "http://127.0.0.1:8080/" << false;
        // This address would be acceptable as the build's own. From the environment, https is not
        // enough: the host must be loopback, or the build's address stays in force and a line
        // reports the refusal.
        QTest::newRow("remote https override refused")
            << true << "https://elsewhere.example.com/" << build << build << true;
        QTest::newRow("remote http override refused")
            << true << "http://10.0.0.1/" << build << build << true;
        QTest::newRow("lookalike host override refused")
            << true << "http://127.0.0.1.example.com/" << build << build << true;
        QTest::newRow("file override refused")
            << true << "file:///tmp/updates" << build << build << true;
        QTest::newRow("empty override refused") << true << "" << build << build << true;
    }
    void serviceAddress() {
        QFETCH(bool, overrideSet);
        QFETCH(QString, overrideValue);
        QFETCH(QString, buildValue);
        QFETCH(QString, expected);
        QFETCH(bool, refusalLine);
        if (overrideSet) qputenv(kTestVariable, overrideValue.toUtf8());
        // The capture starts just before the call and is taken right after it, so that it holds
        // what serviceBaseUrl() wrote and not the output of the comparisons.
        zrqtest::StderrCapture err;
        const QUrl url = WebService::serviceBaseUrl(buildValue, kTestVariable);
        const QByteArray said = err.take();
        QCOMPARE(url.toString(), expected);
        // Looks for one word only, so the rest of the message may change freely.
        QCOMPARE(said.contains("refused"), refusalLine);
    }

    // The environment's token is a test aid: it counts only with a loopback analytics address.
    void analyticsToken_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fromEnvironment");
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/" << true;
        // The token is set in this row too, but the address is not loopback, so the build's token
        // must come back.
        QTest::newRow("remote address") << "https://elsewhere.example.com/" << false;
        QTest::newRow("no address") << "" << false;
    }
    void analyticsToken() {
        QFETCH(QString, address);
        QFETCH(bool, fromEnvironment);
        // Read while init() has both variables removed, so this is the value to expect whenever
        // the environment's token is ignored.
        const QString buildToken = WebService::analyticsToken();
        if (!address.isEmpty()) qputenv(WebService::kAnalyticsUrlVariable, address.toUtf8());
        // Set in every row, which leaves the address as the one thing that decides between the two
        // tokens.
        qputenv(WebService::kAnalyticsTokenVariable, "00112233445566778899aabbccddeeff");
        QCOMPARE(WebService::analyticsToken(),
                 fromEnvironment ? QStringLiteral("00112233445566778899aabbccddeeff") : buildToken);
    }
};

// These tests handle addresses and environment variables and open no window, so the core
// application is enough.
ZRQ_TEST_MAIN_WITH(QCoreApplication, WebServiceTest)
#include "webservice_test.moc"
