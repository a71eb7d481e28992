// The refusal of an invalid Dienstadresse quotes the setting without its user information: no user name
// and no password reaches the message, whatever shape the value has, URL or not.
#include "Failure.h"
#include "HttpChecks.h"
#include "ServiceAddress.h"
#include "SettingsLocation.h"

#include "FakeService.h"
#include "ServiceFolder.h"

#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace Qt::StringLiterals;

class TestServiceAddress : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void refusalHidesUserInformation_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("shown");      // the setting as the message quotes it
        QTest::addColumn<QStringList>("secret"); // none of these may appear

        const QStringList maxGeheim{u"max"_s, u"geheim"_s};
        QTest::newRow("name and password")
            << u"https://max:geheim@dienst.example"_s << u"https://…@dienst.example"_s << maxGeheim;
        QTest::newRow("name only") << u"https://max@dienst.example"_s << u"https://…@dienst.example"_s
                                   << QStringList{u"max"_s};
        QTest::newRow("http to loopback")
            << u"http://max:geheim@127.0.0.1:8080"_s << u"http://…@127.0.0.1:8080"_s << maxGeheim;
        QTest::newRow("capital scheme") << u"HTTPS://max:geheim@dienst.example"_s << u"HTTPS://…@dienst.example"_s
                                        << maxGeheim;
        QTest::newRow("@ in the password") << u"https://max:ge@heim@dienst.example"_s << u"https://…@dienst.example"_s
                                           << QStringList{u"max"_s, u"ge"_s, u"heim"_s};
        QTest::newRow("/ in the password") << u"https://max:ge/heim@dienst.example"_s << u"https://…@dienst.example"_s
                                           << QStringList{u"max"_s, u"ge/"_s, u"heim"_s};
        QTest::newRow("? and # in the password")
            << u"https://max:ge?he#im@dienst.example"_s << u"https://…@dienst.example"_s
            << QStringList{u"max"_s, u"ge?"_s, u"he#"_s, u"im@"_s};
        QTest::newRow("percent-encoded") << u"https://max%40x:geh%2Fim@dienst.example"_s
                                         << u"https://…@dienst.example"_s << QStringList{u"max"_s, u"geh"_s};
        QTest::newRow("with path") << u"https://max:geheim@dienst.example/dyn"_s << u"https://…@dienst.example/dyn"_s
                                   << maxGeheim;
        QTest::newRow("@ in the path too")
            << u"https://max:geheim@dienst.example/a@b"_s << u"https://…@b"_s << maxGeheim;
        QTest::newRow("bad port") << u"https://max:geheim@dienst.example:99999"_s << u"https://…@dienst.example:99999"_s
                                  << maxGeheim;
        QTest::newRow("other scheme") << u"ftp://max:geheim@dienst.example"_s << u"ftp://…@dienst.example"_s
                                      << maxGeheim;
        QTest::newRow("scheme without slashes")
            << u"https:max:geheim@dienst.example"_s << u"https:…@dienst.example"_s << maxGeheim;
        QTest::newRow("scheme with one slash")
            << u"https:/max:geheim@dienst.example"_s << u"https:/…@dienst.example"_s << maxGeheim;
        QTest::newRow("backslashes") << u"https:\\\\max:geheim@dienst.example"_s << u"https:\\\\…@dienst.example"_s
                                     << maxGeheim;
        QTest::newRow("no scheme") << u"max:geheim@dienst.example"_s << u"…@dienst.example"_s << maxGeheim;
        QTest::newRow("leading slashes") << u"//max:geheim@dienst.example"_s << u"//…@dienst.example"_s << maxGeheim;
        QTest::newRow("space inside") << u"https://max geheim@dienst.example"_s << u"https://…@dienst.example"_s
                                      << maxGeheim;
        QTest::newRow("nothing after @") << u"https://max:geheim@"_s << u"https://…@"_s << maxGeheim;
        QTest::newRow("markup") << u"https://<b>max</b>:geheim@<img src=x>"_s << u"https://…@<img src=x>"_s
                                << maxGeheim;
        // Without an "@" there is no user information; the setting is quoted as it is.
        QTest::newRow("no user information") << u"ftp://dienst.example"_s << u"ftp://dienst.example"_s << QStringList();
        QTest::newRow("colon without @") << u"https://max:geheim"_s << u"https://max:geheim"_s << QStringList();
        // A long setting is quoted in part, after its user information has gone.
        const QString longHost = QString(3000, u'a');
        QTest::newRow("long") << u"https://"_s + longHost << u"https://"_s + longHost.left(91) + u"…"_s
                              << QStringList();
        QTest::newRow("long, user information far in")
            << u"https://max:geheim"_s + longHost + u"@dienst.example"_s << u"https://…@dienst.example"_s << maxGeheim;
        QTest::newRow("long, user information at the end") << longHost + u"max:geheim@"_s << u"…@"_s << maxGeheim;
    }

    void refusalHidesUserInformation() {
        QFETCH(QString, setting);
        QFETCH(QString, shown);
        QFETCH(QStringList, secret);
        QVERIFY(m_dir.isValid());
        useServiceAddress(m_dir.path(), setting);

        QString failure = u"(no failure)"_s;
        try {
            brimora::service::serviceBase(configuredServiceAddress(brimora::settingsFilePath()));
        } catch (const brimora::Failure &refused) {
            failure = refused.message();
        }
        QCOMPARE(failure, u"Die Dienstadresse „%1“ ist ungültig: erlaubt ist https://Host[:Port] (http:// nur "
                          "für lokale Tests)."_s.arg(shown));
        for (const QString &part : secret)
            QVERIFY2(!failure.contains(part), qPrintable(part));
    }

    // However long the value, the refusal costs no more than for a short one: it is refused by its length
    // before it is parsed, and quoted in part.
    void hugeAddressRefusedAtOnce() {
        const QString huge = u"https://"_s + QString(10'000'000, u'a') + u".example"_s;
        QString failure;
        try {
            brimora::service::serviceBase(huge);
        } catch (const brimora::Failure &refused) {
            failure = refused.message();
        }
        QVERIFY(failure.startsWith(u"Die Dienstadresse „https://aaa"_s));
        QVERIFY2(failure.size() < 250, qPrintable(QString::number(failure.size())));
    }

    // Plain http is allowed to this machine only: every spelling of a loopback address counts, nothing else.
    void loopbackHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        const std::pair<const char *, bool> cases[] = {
            {"localhost", true},
            {"LocalHost", true},
            {"127.0.0.1", true},
            {"127.255.255.255", true},
            {"127.1", true},
            {"0x7f.0.0.1", true},
            {"0177.0.0.1", true},
            {"2130706433", true},
            {"::1", true},
            {"0:0:0:0:0:0:0:1", true},
            {"::ffff:127.0.0.1", true},
            {"::1%lo", true},
            {"128.0.0.1", false},
            {"0.0.0.0", false},
            {"::", false},
            {"::127.0.0.1", false},
            {"127.0.0.256", false},
            {"127.0.0.1.", false},
            {"127.0.0.1 x", false},
            {"localhost.", false},
            {"127.0.0.1.example", false},
            {"fe80::1%eth0", false},
            {"", false},
        };
        for (const auto &[host, loopback] : cases)
            QTest::newRow(*host ? host : "(empty)") << QString::fromLatin1(host) << loopback;
    }
    void loopbackHosts() {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(brimora::service::http::isLoopbackHost(host), loopback);
    }
};

QTEST_GUILESS_MAIN(TestServiceAddress)
#include "tst_serviceaddress.moc"
