// The update check against a local server: which replies offer the download, which say the
// program is up to date and which show nothing; the once-a-day gate; the box waiting for the
// engine.
#include "appidentity.h"
#include "localhttpserver.h"
#include "prompts.h"
#include "updatemanager.h"
#include "zrqtest.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSettings>
#include <QSignalSpy>

// Both macros specialise a Qt template, so they must stand at global scope. They let a QVariant
// carry these types, which runCheck() needs to read the signal's argument and the replies table
// needs for its mode and result columns.
Q_DECLARE_METATYPE(ZrUpdateManager::Result)
Q_DECLARE_METATYPE(LocalHttpServer::Mode)

namespace {

// Upper bound for one check to finish. It must stay well above the 2000 passed to setLimits() in
// replies(), so that the silent server row ends through the manager's own limit and not through
// this one.
const int kWaitMs = 10000;

// Builds the reply a server would send. A null notes or link leaves the element out, while an
// empty string writes an empty element, so QString() and "" test different things. Values go in
// unescaped, so a caller must not pass text with & or < in it.
QByteArray updateXml(const QString& version, const QString& notes = QString(),
                     const QString& link = QString(),
                     const QString& root = QStringLiteral("BrisoltQuenvar6")) {
    // The two-argument arg() fills both places in one pass, so a percent sign inside the root name
    // or version is not taken for another placeholder.
    QString xml =
        QStringLiteral("<?xml version=\"1.0\"?>\n<%1>\n<version>%2</version>\n").arg(root, version);
    if (!notes.isNull()) xml += QStringLiteral("<notes>%1</notes>\n").arg(notes);
    if (!link.isNull()) xml += QStringLiteral("<link>%1</link>\n").arg(link);
    xml += QStringLiteral("</%1>\n").arg(root);
    return xml.toUtf8();
}

// A well-formed reply padded with a comment beyond the size cap.
QByteArray oversizedXml() {
    // The content would be offered if it were small: 6.0.1 is newer than 6.0.0 and the link is
    // https. A NoAnswer result therefore comes from the size alone.
    QByteArray xml = updateXml(QStringLiteral("6.0.1"), QStringLiteral("big"),
                               QStringLiteral("https://www.brisolt.com/download"));
    // The padding by itself already has kMaxReplyBytes characters, so the whole reply exceeds the
    // cap whatever the length of the XML before it. A comment after the root element is legal XML,
    // so the parser has no other reason to reject it.
    return xml + "<!-- " + QByteArray(int(ZrUpdateManager::kMaxReplyBytes), 'x') + " -->\n";
}

} // namespace

// Each test drives its own manager, but the prompt history, the settings, the caught addresses and
// the environment are shared by the whole process. init() resets them, so a test that adds another
// kind of shared state must have it reset there too.
class UpdateManagerTest : public QObject {
    Q_OBJECT
private:
    // Stands in for the desktop's browser and records the addresses it is asked to open.
    // initTestCase() registers it, and init() empties its list.
    zrqtest::UrlCatcher catcher_;

    // Runs one check from request to finish and returns what the signal reported.
    // QSignalSpy::wait() counts signals that arrive while it waits, so the manager has to finish
    // from the event loop, even when it has no address to ask. A signal emitted inside
    // requestUpdateInfo() would end here as a timeout.
    ZrUpdateManager::Result runCheck(ZrUpdateManager& manager) {
        QSignalSpy done(&manager, &ZrUpdateManager::checkFinished);
        manager.requestUpdateInfo(QStringLiteral(ZRQ_PRODUCT));
        if (!done.wait(kWaitMs)) {
            qWarning("the check did not finish");
            // QVERIFY expands to a bare return and cannot be used in a function that returns a
            // value. A timeout is handed back as a value that the callers do not expect, so their
            // comparison fails.
            return ZrUpdateManager::Result(-1);
        }
        return done.first().first().value<ZrUpdateManager::Result>();
    }

private slots:
    void initTestCase() {
        // A QSettings object made without arguments takes its location from these two names. They
        // must be set before init() clears the settings and before a manager reads them.
        QCoreApplication::setOrganizationName(QStringLiteral(ZRQ_ORGANISATION));
        QCoreApplication::setApplicationName(QStringLiteral(ZRQ_PRODUCT));
        // QSignalSpy records arguments by their run-time type, which needs this registration in
        // addition to the declaration above.
        qRegisterMetaType<ZrUpdateManager::Result>();
        // The schemes that must be turned down are caught as well. Without a handler for http or
        // file, a link opened by mistake would go to the desktop, the list would stay empty and
        // the test would pass.
        for (const char* scheme : {"https", "http", "file", "ftp", "javascript"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher_, "open");
    }

    // Qt Test calls this before every test function and again before each data row, so no row sees
    // the prompts, settings or addresses of the one before.
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
        QSettings().clear();
        catcher_.urls.clear();
        // environmentAddressReachesLocalServer() leaves this variable set, and the shell may have
        // set it too. Either would give later managers an address they should not have.
        qunsetenv(WebService::kUpdateUrlVariable);
    }

    // Every row streams ten values in the order of these columns. The rows leave out the reason
    // for a result where they can: most refused replies carry version 7.0.0, which would be
    // offered if the one defect were not there.
    void replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<LocalHttpServer::Mode>("mode");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("answer"); // "" takes the box's default (Yes)
        QTest::addColumn<ZrUpdateManager::Result>("result");
        QTest::addColumn<QString>("boxText"); // "" when nothing is shown
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("opened"); // "" when no page is opened

        using R = ZrUpdateManager::Result;
        using M = LocalHttpServer::Mode;
        const QString page = QStringLiteral("https://www.brisolt.com/download");
        const QString offer = QStringLiteral("Updates Available");
        const QString upToDate = QStringLiteral("Updates Not Available");
        // The trailing space and line break belong to the expected text, because replies()
        // compares the whole string.
        const QString latestText =
            QStringLiteral("You are running the latest version of the software. \n");
        // Gives the expected informative text of the offer. The version appears exactly as the
        // reply wrote it, so 6.1 is not filled up to 6.1.0.
        auto offerText = [](const char* v) {
            return QStringLiteral("Do you want to download version V%1 from our download site?")
                .arg(QLatin1String(v));
        };

        QTest::newRow("newer patch offered, Yes opens the page")
            << 200 << updateXml("6.0.1", "Fixes the preview.", page) << M::WithLength << true << ""
            << R::UpdateOffered << offer << offerText("6.0.1") << "Fixes the preview." << page;
        // Two parts against three: the second part decides, 1 against 0, before the missing third
        // one matters. The notes element is present but empty, and the box then has no detail.
        QTest::newRow("newer minor offered")
            << 200 << updateXml("6.1", "", page) << M::WithLength << true << "" << R::UpdateOffered
            << offer << offerText("6.1") << "" << page;
        // Guards against comparing as text, where "10" sorts before "6" and the update would be
        // missed.
        QTest::newRow("10.0.0 is newer than 6.0.0")
            << 200 << updateXml("10.0.0", "Major", page) << M::WithLength << true << ""
            << R::UpdateOffered << offer << offerText("10.0.0") << "Major" << page;
        QTest::newRow("letter after the same number offered")
            << 200 << updateXml("6.0.0a", QString(), page) << M::WithLength << true << ""
            << R::UpdateOffered << offer << offerText("6.0.0a") << "" << page;
        // With null notes the link element follows the version at once, so the parser must find
        // the link without a notes element in between.
        QTest::newRow("link directly after version")
            << 200 << updateXml("6.0.1", QString(), page) << M::WithLength << true << ""
            << R::UpdateOffered << offer << offerText("6.0.1") << "" << page;
        // The result is still UpdateOffered: it tells that the box was shown, not what the user
        // chose. The answer shows up in the opened column.
        QTest::newRow("No opens nothing")
            << 200 << updateXml("6.0.1", "n", page) << M::WithLength << true << "No"
            << R::UpdateOffered << offer << offerText("6.0.1") << "n"
            << "";
        // The box appears as for a good link and the default Yes is taken, yet no address reaches
        // the catcher. Only the opening depends on the scheme, not the offer.
        QTest::newRow("http link offered but not opened")
            << 200 << updateXml("6.0.1", "n", "http://www.brisolt.com/download") << M::WithLength
            << true << "" << R::UpdateOffered << offer << offerText("6.0.1") << "n"
            << "";
        QTest::newRow("file link not opened")
            << 200 << updateXml("6.0.1", "n", "file:///usr/bin/xterm") << M::WithLength << true
            << "" << R::UpdateOffered << offer << offerText("6.0.1") << "n"
            << "";
        QTest::newRow("script link not opened")
            << 200 << updateXml("6.0.1", "n", "javascript:alert(1)") << M::WithLength << true << ""
            << R::UpdateOffered << offer << offerText("6.0.1") << "n"
            << "";
        // Without a link element the new version is still announced, and Yes then has no page to
        // open.
        QTest::newRow("no link opens nothing")
            << 200 << updateXml("6.0.1", "n") << M::WithLength << true << "" << R::UpdateOffered
            << offer << offerText("6.0.1") << "n"
            << "";
        // Quiet holds back the up-to-date message, not an offer, which the rows above receive with
        // quiet set to true.
        QTest::newRow("same version, quiet: nothing")
            << 200 << updateXml("6.0.0", "n", page) << M::WithLength << true << "" << R::UpToDate
            << ""
            << ""
            << ""
            << "";
        QTest::newRow("same version, asked: up to date")
            << 200 << updateXml("6.0.0", "n", page) << M::WithLength << false << "" << R::UpToDate
            << upToDate << latestText << ""
            << "";
        QTest::newRow("older version, asked: up to date")
            << 200 << updateXml("5.9.9", "n", page) << M::WithLength << false << "" << R::UpToDate
            << upToDate << latestText << ""
            << "";
        QTest::newRow("older version, quiet: nothing")
            << 200 << updateXml("5.9.9", "n", page) << M::WithLength << true << "" << R::UpToDate
            << ""
            << ""
            << ""
            << "";
        // The missing third part counts as zero, so 6.0 equals 6.0.0 and is not treated as older
        // or newer.
        QTest::newRow("shorter same version, asked: up to date")
            << 200 << updateXml("6.0") << M::WithLength << false << "" << R::UpToDate << upToDate
            << latestText << ""
            << "";
        // From here on the refused replies are tested with quiet off, the setting that shows the
        // most. An empty history then proves that a failed check stays silent even when the user
        // asked for it.
        QTest::newRow("version that is no number: nothing")
            << 200 << updateXml("latest", "n", page) << M::WithLength << false << "" << R::NoAnswer
            << ""
            << ""
            << ""
            << "";
        // The version is valid and newer but comes second. The manager expects it as the first
        // child of the root and does not search further.
        QTest::newRow("first child notes: nothing")
            << 200
            << QByteArray("<BrisoltQuenvar6><notes>n</notes><version>7.0.0</version>"
                          "</BrisoltQuenvar6>")
            << M::WithLength << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
        QTest::newRow("wrong root: nothing")
            << 200 << updateXml("7.0.0", "n", page, "OtherProduct9") << M::WithLength << false << ""
            << R::NoAnswer << ""
            << ""
            << ""
            << "";
        // The version element is complete and just the root's end tag is missing. The manager must
        // therefore not act on a version before the whole document has parsed.
        QTest::newRow("malformed XML: nothing")
            << 200 << QByteArray("<BrisoltQuenvar6><version>7.0.0</version>") << M::WithLength
            << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
        QTest::newRow("empty body: nothing")
            << 200 << QByteArray() << M::WithLength << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
        // The body alone would lead to an offer, so this row shows that the status is checked
        // before the content counts.
        QTest::newRow("HTTP 500 with a version: nothing")
            << 500 << updateXml("7.0.0", "n", page) << M::WithLength << false << "" << R::NoAnswer
            << ""
            << ""
            << ""
            << "";
        QTest::newRow("HTTP 404: nothing")
            << 404 << QByteArray("not here") << M::WithLength << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
        // replies() adds a Location header for status 301. The single request line it then expects
        // shows that the manager neither follows the redirect nor uses the body that came with it.
        QTest::newRow("redirect not followed: nothing")
            << 301 << updateXml("7.0.0", "n", page) << M::WithLength << false << "" << R::NoAnswer
            << ""
            << ""
            << ""
            << "";
        // A declared length lets the size be known from the headers. The next row sends the same
        // body without one, where just the bytes received can reveal that the cap is passed.
        QTest::newRow("oversized reply with length: nothing")
            << 200 << oversizedXml() << M::WithLength << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
        QTest::newRow("oversized reply without length: nothing")
            << 200 << oversizedXml() << M::WithoutLength << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
        // The counterpart to the row above: a missing length is no reason to refuse a reply that
        // stays under the cap.
        QTest::newRow("small reply without length offered")
            << 200 << updateXml("6.0.1", "n", page) << M::WithoutLength << true << ""
            << R::UpdateOffered << offer << offerText("6.0.1") << "n" << page;
        // No reply comes, so the check ends when the 2000 limit set in replies() runs out.
        QTest::newRow("server never answers: nothing")
            << 200 << updateXml("7.0.0", "n", page) << M::Silent << false << "" << R::NoAnswer << ""
            << ""
            << ""
            << "";
    }
    // Plays one row: sets up the server, then the manager, then the answer to the box, runs the
    // check and compares the result, the requests, the box and the opened page.
    void replies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(LocalHttpServer::Mode, mode);
        QFETCH(bool, quiet);
        QFETCH(QString, answer);
        QFETCH(ZrUpdateManager::Result, result);
        QFETCH(QString, boxText);
        QFETCH(QString, informative);
        QFETCH(QString, detail);
        QFETCH(QString, opened);

        LocalHttpServer server;
        QVERIFY(server.isListening());
        LocalHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        reply.mode = mode;
        // The header is passed on as raw text, so it needs its own line ending.
        if (status == 301) reply.extraHeaders = "Location: https://www.brisolt.com/elsewhere\r\n";
        server.setReply(reply);

        ZrUpdateManager manager;
        QVERIFY(manager.setBaseUrl(server.url()));
        manager.setQuiet(quiet);
        // Short enough for the silent server, long enough for any real answer here.
        manager.setLimits({ZrUpdateManager::kMaxReplyBytes, 2000});
        // The answer must be queued before the check, because the box opens and is answered while
        // runCheck() is still waiting.
        Prompts::pushAnswer(answer);

        QCOMPARE(runCheck(manager), result);
        // Exactly one request, also for errors and silence: the manager does not try again by
        // itself.
        QCOMPARE(server.requestLines().size(), 1);
        const QVector<PromptRequest>& shown = Prompts::history();
        // An empty boxText stands for no box at all, so the informative and detail columns are not
        // compared in those rows.
        if (boxText.isEmpty()) {
            QCOMPARE(shown.size(), 0);
        } else {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].text, boxText);
            QCOMPARE(shown[0].informative, informative);
            QCOMPARE(shown[0].detail, detail);
        }
        // Counting first catches a page opened twice, and makes the access to the first entry
        // below valid.
        QCOMPARE(catcher_.urls.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty()) QCOMPARE(catcher_.urls[0], QUrl(opened));
    }

    void offerButtons() {
        LocalHttpServer server;
        server.setReply({200, updateXml("6.0.1"), LocalHttpServer::Mode::WithLength, {}});
        ZrUpdateManager manager;
        QVERIFY(manager.setBaseUrl(server.url()));
        QCOMPARE(runCheck(manager), ZrUpdateManager::Result::UpdateOffered);
        // The size is checked before the reference below is taken, since QCOMPARE leaves the
        // function on failure and the index would otherwise be out of range.
        QCOMPARE(Prompts::history().size(), 1);
        const PromptRequest& box = Prompts::history()[0];
        QCOMPARE(box.buttons.size(), 2);
        QCOMPARE(box.buttons[0].code, QStringLiteral("Yes"));
        QCOMPARE(box.buttons[1].code, QStringLiteral("No"));
        QCOMPARE(box.defaultCode, QStringLiteral("Yes"));
        QCOMPARE(box.iconPicture, QStringLiteral(":/resources/icon/kvapp_icon.png"));
        QCOMPARE(manager.latestVersion(), QStringLiteral("6.0.1"));
        // The tables in this class are built around 6.0.0 as the running version. When the
        // program's version is raised, this line fails and the rows' versions have to move with
        // it.
        QCOMPARE(manager.version(), QStringLiteral("6.0.0"));
    }

    void refusedConnectionShowsNothing_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("quiet") << true;
        QTest::newRow("asked") << false;
    }
    void refusedConnectionShowsNothing() {
        QFETCH(bool, quiet);
        ZrUpdateManager manager;
        // The port comes from refusedPort(), so the connection fails at once and the check ends by
        // an error, not by a time limit. No box may appear in either mode.
        QVERIFY(manager.setBaseUrl(
            QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::refusedPort()))));
        manager.setQuiet(quiet);
        QCOMPARE(runCheck(manager), ZrUpdateManager::Result::NoAnswer);
        QCOMPARE(Prompts::history().size(), 0);
        QCOMPARE(catcher_.urls.size(), 0);
    }

    // The full request line is compared, so the method and the HTTP version are fixed along with
    // the path.
    void requestAddress_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("server root")
            << "" << QByteArray("GET /updates/brisoltquenvar6_win.txt HTTP/1.1");
        // Resolving "mirror" against the server gives an address without a final slash. By the
        // usual URL rules a relative path would replace that last segment, so the expected line
        // shows that the folder is kept.
        QTest::newRow("sub-folder without slash")
            << "mirror" << QByteArray("GET /mirror/updates/brisoltquenvar6_win.txt HTTP/1.1");
        QTest::newRow("sub-folder with slash")
            << "mirror/" << QByteArray("GET /mirror/updates/brisoltquenvar6_win.txt HTTP/1.1");
    }
    void requestAddress() {
        QFETCH(QString, folder);
        QFETCH(QByteArray, line);
        LocalHttpServer server;
        // The reply does not matter here, and a 404 with no body ends the check without a box.
        server.setReply({404, QByteArray(), LocalHttpServer::Mode::WithLength, {}});
        ZrUpdateManager manager;
        QVERIFY(manager.setBaseUrl(server.url().resolved(QUrl(folder))));
        // The result is ignored on purpose. The call is needed to wait until the server has
        // received the request.
        runCheck(manager);
        QCOMPARE(server.requestLines(), QList<QByteArray>{line});
    }

    void environmentAddressReachesLocalServer() {
        LocalHttpServer server;
        server.setReply({200, updateXml("6.0.0"), LocalHttpServer::Mode::WithLength, {}});
        // The variable is set before the manager exists, and setBaseUrl() is not called, so the
        // address can come from the environment alone.
        qputenv(WebService::kUpdateUrlVariable, server.url().toString().toUtf8());
        ZrUpdateManager manager;
        QCOMPARE(manager.baseUrl(), server.url());
        QCOMPARE(runCheck(manager), ZrUpdateManager::Result::UpToDate);
        QCOMPARE(server.requestLines().size(), 1);
    }

    // The manager itself stays silent without an address: the once-a-day check at start-up
    // (quiet) says nothing, and the window's command speaks for itself.
    void unconfiguredServiceAsksNothing_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("automatic check") << true;
        QTest::newRow("asked") << false;
    }
    void unconfiguredServiceAsksNothing() {
        QFETCH(bool, quiet);
        // init() has removed the variable, so a non-empty address here comes from the build. The
        // check would then go out to that service instead of ending unanswered.
        if (!WebService::updateBaseUrl().isEmpty()) QSKIP("this build names an update service");
        ZrUpdateManager manager;
        manager.setQuiet(quiet);
        // The check must still report its end when there is nowhere to ask, or a caller waiting
        // for checkFinished would hang.
        QCOMPARE(runCheck(manager), ZrUpdateManager::Result::NoAnswer);
        QCOMPARE(Prompts::history().size(), 0);
    }

    // The box must not open inside an engine call, which pumps events; it follows once the
    // call has ended.
    void boxWaitsForIdleEngine() {
        LocalHttpServer server;
        server.setReply({200,
                         updateXml("6.0.1", "n", "https://www.brisolt.com/download"),
                         LocalHttpServer::Mode::WithLength,
                         {}});
        ZrUpdateManager manager;
        QVERIFY(manager.setBaseUrl(server.url()));
        // The lambda below holds a reference to this variable, so changing it later changes what
        // the manager sees at its next poll.
        bool busy = true;
        manager.setBusyQuery([&busy] { return busy; });
        // runCheck() would block until the end, but this test has to look at the manager halfway,
        // so it keeps the spy itself.
        QSignalSpy done(&manager, &ZrUpdateManager::checkFinished);
        manager.requestUpdateInfo(QStringLiteral(ZRQ_PRODUCT));
        // Waits until the reply has arrived and been understood. From then on the engine is the
        // one thing holding the box back.
        QTRY_VERIFY_WITH_TIMEOUT(manager.isWaitingForIdle(), kWaitMs);
        QTest::qWait(500); // several idle polls while still busy
        QCOMPARE(Prompts::history().size(), 0);
        // The signal is held back together with the box, so a receiver of checkFinished can rely
        // on the user having answered already.
        QCOMPARE(done.size(), 0);
        busy = false;
        QVERIFY(done.wait(kWaitMs));
        QCOMPARE(done.first().first().value<ZrUpdateManager::Result>(),
                 ZrUpdateManager::Result::UpdateOffered);
        QCOMPARE(Prompts::history().size(), 1);
        QVERIFY(!manager.isWaitingForIdle());
        // The default Yes has opened the page, once, after the wait.
        QCOMPARE(catcher_.urls.size(), 1);
    }

    // Nothing to show: a busy engine does not hold the result back.
    void quietUpToDateIgnoresBusyEngine() {
        LocalHttpServer server;
        server.setReply({200, updateXml("6.0.0"), LocalHttpServer::Mode::WithLength, {}});
        ZrUpdateManager manager;
        QVERIFY(manager.setBaseUrl(server.url()));
        // The engine never becomes idle here. If the manager waited for it, runCheck() would run
        // into its timeout and the comparison would fail.
        manager.setBusyQuery([] { return true; });
        QCOMPARE(runCheck(manager), ZrUpdateManager::Result::UpToDate);
        QVERIFY(!manager.isWaitingForIdle());
    }

    void versionOrder_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "6.0.1"
                               << "6.0.0" << true;
        QTest::newRow("minor with fewer parts") << "6.1"
                                                << "6.0.0" << true;
        QTest::newRow("two-digit major") << "10.0.0"
                                         << "6.0.0" << true;
        QTest::newRow("older two-digit major") << "6.0.0"
                                               << "10.0.0" << false;
        // Each part is a whole number, so 10 is above 9. Read as decimals, 6.10 would be below
        // 6.9.
        QTest::newRow("two-digit minor") << "6.10"
                                         << "6.9" << true;
        QTest::newRow("equal") << "6.0.0"
                               << "6.0.0" << false;
        QTest::newRow("equal with fewer parts") << "6.0"
                                                << "6.0.0" << false;
        // Extra zero parts add nothing, whichever side has them.
        QTest::newRow("equal with more parts") << "6.0.0.0"
                                               << "6.0.0" << false;
        // The numbers are equal, so the trailing letter decides and makes 6.0.0a the newer one.
        QTest::newRow("letter after equal number") << "6.0.0a"
                                                   << "6.0.0" << true;
        QTest::newRow("older") << "5.9.9"
                               << "6.0.0" << false;
        // Space and line breaks around the text are ignored, as they may surround the value in an
        // XML element.
        QTest::newRow("blanks around") << " 6.0.1\n"
                                       << "6.0.0" << true;
        // Text that cannot be read as a version is not newer, so it can never lead to an offer.
        QTest::newRow("not a version") << "latest"
                                       << "6.0.0" << false;
        QTest::newRow("empty") << ""
                               << "6.0.0" << false;
    }
    void versionOrder() {
        QFETCH(QString, latest);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(ZrUpdateManager::isNewerVersion(latest, current), newer);
    }

    void autoCheckGate_data() {
        QTest::addColumn<QVariant>("lastCheck"); // invalid: never written
        QTest::addColumn<QVariant>("enabled");   // invalid: never written
        QTest::addColumn<bool>("check");
        QTest::addColumn<QVariant>("storedAfter");
        const QString todayText = QStringLiteral("20240315");
        // With neither key stored the check is on, so a fresh installation checks at its first
        // start.
        QTest::newRow("never checked") << QVariant() << QVariant() << true << QVariant(todayText);
        QTest::newRow("checked today")
            << QVariant("20240315") << QVariant() << false << QVariant("20240315");
        QTest::newRow("checked yesterday")
            << QVariant("20240314") << QVariant() << true << QVariant(todayText);
        // Day and month equal today's and just the year differs, so the comparison must cover the
        // whole date.
        QTest::newRow("checked last year")
            << QVariant("20230315") << QVariant() << true << QVariant(todayText);
        QTest::newRow("not a date")
            << QVariant("garbage") << QVariant() << true << QVariant(todayText);
        QTest::newRow("date in another form")
            << QVariant("2024-03-14") << QVariant() << true << QVariant(todayText);
        // The text has the right form but 31 February does not exist. A stored value that gives no
        // real date counts as never checked and is replaced by today's.
        QTest::newRow("impossible date")
            << QVariant("20240231") << QVariant() << true << QVariant(todayText);
        // A clock that once ran ahead must not stop the check until that day comes.
        QTest::newRow("future date")
            << QVariant("20991231") << QVariant() << true << QVariant(todayText);
        QTest::newRow("switched on")
            << QVariant("20240314") << QVariant(1) << true << QVariant(todayText);
        // The last check was yesterday, so it is the switch that stops this one. The stored date
        // stays as it was, and a check is due as soon as the user switches it on again.
        QTest::newRow("switched off")
            << QVariant("20240314") << QVariant(0) << false << QVariant("20240314");
        // The gate must not create the key while switched off, so the value read afterwards is
        // still an invalid QVariant.
        QTest::newRow("switched off, never checked")
            << QVariant() << QVariant(0) << false << QVariant();
        // The preferences show any value but 1 as off.
        QTest::newRow("unknown switch value is off")
            << QVariant("20240314") << QVariant(5) << false << QVariant("20240314");
    }
    void autoCheckGate() {
        QFETCH(QVariant, lastCheck);
        QFETCH(QVariant, enabled);
        QFETCH(bool, check);
        QFETCH(QVariant, storedAfter);
        {
            // The block ends this object before the manager is made, and QSettings writes out
            // pending changes when it is destroyed.
            QSettings settings;
            if (lastCheck.isValid()) settings.setValue("LAST_AUTOUPD", lastCheck);
            if (enabled.isValid()) settings.setValue("ENABLE_AUTOUPD", enabled);
        }
        ZrUpdateManager manager;
        // The date is passed in, so the result does not depend on the clock. It must be the same
        // day as todayText in the table.
        QCOMPARE(manager.shouldAutoCheckForUpdate(QDate(2024, 3, 15)), check);
        // No request is made in this test, so the date is stored by the question itself. A day
        // counts as used even if the check that follows gets no answer.
        QCOMPARE(QSettings().value("LAST_AUTOUPD"), storedAfter);
    }

    void onceADay() {
        ZrUpdateManager first;
        QVERIFY(first.shouldAutoCheckForUpdate(QDate(2024, 3, 15)));
        // The two managers share nothing but the settings, so the refusal below shows that the
        // first one stored its date there.
        ZrUpdateManager second; // a second start on the same day
        QVERIFY(!second.shouldAutoCheckForUpdate(QDate(2024, 3, 15)));
        QVERIFY(second.shouldAutoCheckForUpdate(QDate(2024, 3, 16)));
    }
};

ZRQ_TEST_MAIN(UpdateManagerTest)
#include "updatemanager_test.moc"
