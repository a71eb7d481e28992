// Faults of the file system and of the service, with real files and the loopback fake service: each must
// end where its handler takes it (a reader says why it refused a file, a save or an update reports its
// message), lose nothing and crash nothing.
#include "FakeService.h"
#include "ImmutableAttribute.h"
#include "ServiceFolder.h"
#include "ServiceRequests.h"
#include "Settings.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <optional>

using namespace brimora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString password = u"Geheim&Pass#1"_s;

const QByteArray savedSetup("\xEF\xBB\xBF[Brimora]\n"
                            "Benutzername=alt\n"
                            "Passwort=6A686B686C70\n"
                            "Hostname=alt.example.org\n"
                            "Einstellungen=Ja\n"
                            "UpdateIntervall=15\n"
                            "\n");

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceFolder> m_folder;
    QString m_path;

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
        m_path = m_folder->settingsPath();
    }
    void cleanup() { m_folder.reset(); }

    void saveThatCannotWriteKeepsOldFile_data() {
        QTest::addColumn<bool>("lockFolder");
        QTest::newRow("folder refuses new files") << true;
        QTest::newRow("file refuses replacement") << false;
    }
    void saveThatCannotWriteKeepsOldFile() {
        QFETCH(bool, lockFolder);
        QVERIFY(writeFile(m_path, savedSetup));
        const QStringList before =
            QDir(m_folder->dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString failure;
        {
            const ImmutableAttribute lock(lockFolder ? m_folder->dir.path() : m_path);
            if (!lock.isSet())
                QSKIP("The immutable attribute cannot be set here (needs CAP_LINUX_IMMUTABLE and ext4 or "
                      "similar); tst_settings covers a read-only folder for users other than root.");
            failure = failureOf([&] { writeSetup(m_path, SetupToSave{u"neu"_s, password, u"neu.example"_s, u"5"_s}); });
        }
        QVERIFY2(failure.startsWith(u"Die Einstellungsdatei %1 kann nicht geschrieben werden"_s.arg(m_path)),
                 qPrintable(failure));
        QVERIFY(!failure.contains(password));
        QCOMPARE(fileBytes(m_path), savedSetup);
        // No half-written temporary file is left beside it.
        QCOMPARE(QDir(m_folder->dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        // The readers still see the old setup.
        QCOMPARE(readMainWindowSettings(m_path).host, std::optional(u"alt.example.org"_s));
    }

    void unreadableFileIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("mode 000") << u"mode000"_s;
        // A link to this process's memory file: it opens, but reading from offset 0 fails with EIO,
        // for root as well.
        QTest::newRow("read error") << u"readerror"_s;
    }
    void unreadableFileIsRefused() {
        QFETCH(QString, kind);
        if (kind == u"mode000") {
            if (geteuid() == 0)
                QSKIP("Running as root, which reads a file whatever its mode bits; the read-error row covers "
                      "the failing read for root.");
            QVERIFY(writeFile(m_path, savedSetup));
            QVERIFY(QFile::setPermissions(m_path, QFileDevice::Permissions()));
        } else {
            QVERIFY(QFile::remove(m_path));
            QVERIFY(QFile::link(u"/proc/self/mem"_s, m_path));
        }

        // The readers take nothing over, name no service and say why, for the user to hear of it.
        const MainWindowSettings main = readMainWindowSettings(m_path);
        QVERIFY(!main.user && !main.password && !main.host && !main.timerPeriodMs && !main.settingsFlag);
        QCOMPARE(main.serviceAddress, QString());
        QVERIFY(main.refusal);
        QVERIFY(main.refusal->startsWith(u"Die Einstellungsdatei %1 kann nicht gelesen werden ("_s.arg(m_path)));
        QVERIFY2(main.refusal->contains(u"Bitte"_s), qPrintable(*main.refusal));
        const SetupWindowSettings setup = readSetupWindowSettings(m_path);
        QVERIFY(!setup.user && !setup.password && !setup.host && !setup.interval && !setup.settingsFlag);
        QCOMPARE(setup.refusal, main.refusal);

        // The save cannot load what it would keep of the file, so it fails before writing anything.
        const QString failure = failureOf([&] {
            writeSetup(m_path, SetupToSave{u"neu"_s, password, u"neu.example"_s, u"5"_s});
        });
        QVERIFY2(failure.startsWith(u"Die Einstellungsdatei %1 kann nicht gelesen werden"_s.arg(m_path)),
                 qPrintable(failure));
        QVERIFY(!failure.contains(password));
        if (kind == u"mode000") {
            QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(fileBytes(m_path), savedSetup);
        } else {
            QCOMPARE(QFile::symLinkTarget(m_path), u"/proc/self/mem"_s);
        }
    }

    void truncatedChunkedReply_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("address query") << u"/ip.php"_s;
        QTest::newRow("update request") << u"/update.php"_s;
        QTest::newRow("login request") << u"/userhosts.php"_s;
    }
    void truncatedChunkedReply() {
        QFETCH(QString, path);
        FakeService &fake = m_folder->service;
        // The half that arrives would read as a success of each request.
        fake.setReply(path, "OK OK OK OK\nalpha.example\nbeta.example\n");
        fake.setBehaviour(path, FakeService::Behaviour::TruncatedChunked);
        service::ServiceClient client(10s);
        std::optional<service::Answer> answer;
        const auto done = [&](const service::Answer &given) {
            answer = given;
        };

        if (path == u"/ip.php")
            client.addressQuery(fake.baseUrl(), done);
        else if (path == u"/update.php")
            client.updateRequest(fake.baseUrl(), u"max"_s, password, u"home.example"_s, done);
        else
            client.loginRequest(fake.baseUrl(), u"max"_s, password, done);
        QTRY_VERIFY(answer);

        QVERIFY(!client.underway());
        QCOMPARE(answer->text, std::nullopt);
        QCOMPARE(answer->failure, u"Fehler 18 beim Zugriff auf %1%2: Die Verbindung wurde vor dem Ende der Antwort "
                                  "geschlossen"_s.arg(fake.baseUrl(), path));
    }

    // An error page that reads as a success of its request: a failure that names the status and what to do,
    // for each of the three requests.
    void statusOtherThanSuccess_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("advice");
        const QString later =
            u"Bitte später erneut versuchen; bleibt der Fehler, die Dienstadresse in Settings.cfg prüfen."_s;
        const QString checkAddress = u"Bitte die Dienstadresse in Settings.cfg prüfen."_s;
        const QString checkAccount = u"Bitte Benutzername und Passwort in den Einstellungen prüfen; stimmen sie, die "
                                     "Dienstadresse in Settings.cfg prüfen."_s;
        for (const QString &path : {u"/ip.php"_s, u"/update.php"_s, u"/userhosts.php"_s}) {
            QTest::addRow("%s, 500", qPrintable(path)) << path << 500 << later;
            QTest::addRow("%s, 404", qPrintable(path)) << path << 404 << checkAddress;
            // A redirect without a target is not followed: the answer is the redirect's own.
            QTest::addRow("%s, 302 without Location", qPrintable(path)) << path << 302 << checkAddress;
        }
        QTest::newRow("update, 401") << u"/update.php"_s << 401 << checkAccount;
    }
    void statusOtherThanSuccess() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, advice);
        FakeService &fake = m_folder->service;
        fake.setReply(path, "203.0.113.7\nOK\nalpha.example\n", status);
        service::ServiceClient client(10s);
        std::optional<service::Answer> answer;
        const auto done = [&](const service::Answer &given) {
            answer = given;
        };

        if (path == u"/ip.php")
            client.addressQuery(fake.baseUrl(), done);
        else if (path == u"/update.php")
            client.updateRequest(fake.baseUrl(), u"max"_s, password, u"home.example"_s, done);
        else
            client.loginRequest(fake.baseUrl(), u"max"_s, password, done);
        QTRY_VERIFY(answer);

        QCOMPARE(answer->text, std::nullopt);
        QCOMPARE(answer->failure,
                 u"Der Dienst meldet HTTP-Status %1 beim Zugriff auf %2%3 statt eines Ergebnisses"_s.arg(
                     QString::number(status), fake.baseUrl(), path));
        QCOMPARE(answer->advice, advice);
        QCOMPARE(fake.count(path), 1);
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
