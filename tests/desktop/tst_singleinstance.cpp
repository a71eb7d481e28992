#include "DesktopBuses.h"
#include "MessageCapture.h"
#include "SilentBus.h"
#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

using namespace brimora;

namespace {

using Bus = DesktopBuses::Bus;
using State = DesktopBuses::State;

// Set in the environment of the child that holds a lock for lockGoesWithItsHolder: the settings path.
constexpr const char *HoldLockVariable = "BRIMORA_TEST_HOLD_LOCK";

QByteArray privateBus() {
    return qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A connection of its own to the private bus, as another client process has.
class OwnConnection {
public:
    OwnConnection()
        : m_name(u"client%1"_qs.arg(++s_made)),
          m_bus(QDBusConnection::connectToBus(QString::fromUtf8(privateBus()), m_name)) {}
    ~OwnConnection() { QDBusConnection::disconnectFromBus(m_name); }
    QDBusConnection bus() const { return m_bus; }

private:
    static inline int s_made = 0;
    QString m_name;
    QDBusConnection m_bus;
};

// One client's claim, watched from its start.
struct Claim {
    explicit Claim(const QString &settingsPath)
        : instance(std::make_unique<SingleInstance>(settingsPath)), decided(instance.get(), &SingleInstance::decided),
          raised(instance.get(), &SingleInstance::activationRequested),
          unanswered(instance.get(), &SingleInstance::unanswered),
          nameTaken(instance.get(), &SingleInstance::nameTaken) {}

    // The decision, once made; the test fails when none or more than one came.
    bool first() const { return decided.count() == 1 && decided.at(0).at(0).toBool(); }

    std::unique_ptr<SingleInstance> instance;
    QSignalSpy decided;
    QSignalSpy raised;
    QSignalSpy unanswered;
    QSignalSpy nameTaken;
};

// The running client on the name that never answers Activate, as a frozen one would.
class FrozenApplication : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int calls = 0;

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &) {
        ++calls;
        setDelayedReply(true);
    }
};

QString objectPathOf(const QString &busName) {
    return u'/' + QString(busName).replace(u'.', u'/');
}

// Sets an environment variable (or unsets it, given a null value) until it goes.
class EnvironmentGuard {
public:
    EnvironmentGuard(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)) {
        m_wasSet = qEnvironmentVariableIsSet(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentGuard() {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_wasSet = false;
};

enum class Runtime { Usable, Unset, Missing, LockFolderIsFile };
enum class Second { SameFile, LinkedFolder, OtherFile };

} // namespace

Q_DECLARE_METATYPE(Runtime)
Q_DECLARE_METATYPE(Second)

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!privateBus().isEmpty(), "needs a private session bus: run under dbus-run-session");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(u"a"_qs));
        QVERIFY(QDir(m_dir.path()).mkpath(u"b"_qs));
        QVERIFY(QFile::link(m_dir.filePath(u"a"_qs), m_dir.filePath(u"link"_qs)));
    }

    // One name per settings file, however its path is spelled, valid on the bus.
    void busNames_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("same path") << u"a/Settings.cfg"_qs << true;
        QTest::newRow("through a linked folder") << u"link/Settings.cfg"_qs << true;
        QTest::newRow("with dot segments") << u"b/../a/./Settings.cfg"_qs << true;
        QTest::newRow("another folder") << u"b/Settings.cfg"_qs << false;
        QTest::newRow("another file in the folder") << u"a/Other.cfg"_qs << false;
    }
    void busNames() {
        QFETCH(QString, other);
        QFETCH(bool, same);
        const QString name = SingleInstance::busNameFor(m_dir.filePath(u"a/Settings.cfg"_qs));
        QVERIFY2(QRegularExpression(u"^org\\.brimora\\.Client\\.k[0-9a-f]{32}$"_qs).match(name).hasMatch(),
                 qPrintable(name));
        QCOMPARE(SingleInstance::busNameFor(m_dir.filePath(other)) == name, same);
    }

    // A first run names the file before it exists; the name stays once it does.
    void busNameKeptOnceTheFileExists() {
        const QString path = m_dir.filePath(u"b/Fresh.cfg"_qs);
        const QString before = SingleInstance::busNameFor(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(SingleInstance::busNameFor(path), before);
        // Relative to the working folder, too.
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.filePath(u"link"_qs)));
        const QString relative = SingleInstance::busNameFor(u"../b/Fresh.cfg"_qs);
        QVERIFY(QDir::setCurrent(working));
        QCOMPARE(relative, before);
    }

    // The first start owns the name; a second start of the same file, on a connection of its own, steps
    // back and raises the first; neither decides within claim().
    void secondStartRaisesTheFirst() {
        MessageCapture capture;
        const QString path = m_dir.filePath(u"a/Settings.cfg"_qs);
        const QString name = SingleInstance::busNameFor(path);
        OwnConnection one;
        OwnConnection two;
        QVERIFY(one.bus().isConnected() && two.bus().isConnected());

        Claim first(path);
        first.instance->claim(one.bus());
        QCOMPARE(first.decided.count(), 0);
        QTRY_COMPARE(first.decided.count(), 1);
        QVERIFY(first.first());
        QCOMPARE(one.bus().interface()->serviceOwner(name).value(), one.bus().baseService());

        Claim second(path);
        second.instance->claim(two.bus());
        QCOMPARE(second.decided.count(), 0);
        QTRY_COMPARE(second.decided.count(), 1);
        QVERIFY(!second.first());
        QCOMPARE(first.raised.count(), 1);
        QCOMPARE(second.raised.count(), 0);
        // The second took nothing along: its object is gone, the name still the first's.
        QCOMPARE(two.bus().objectRegisteredAt(objectPathOf(name)), nullptr);
        QCOMPARE(one.bus().interface()->serviceOwner(name).value(), one.bus().baseService());

        // Once the first is gone, the next start is first again.
        first.instance.reset();
        QTRY_VERIFY(!two.bus().interface()->isServiceRegistered(name).value());
        Claim next(path);
        next.instance->claim(two.bus());
        QTRY_COMPARE(next.decided.count(), 1);
        QVERIFY(next.first());
        QCOMPARE(capture.messages(), QStringList());
    }

    void differentFilesRunSideBySide() {
        OwnConnection one;
        OwnConnection two;
        Claim first(m_dir.filePath(u"a/Settings.cfg"_qs));
        Claim other(m_dir.filePath(u"b/Settings.cfg"_qs));
        first.instance->claim(one.bus());
        other.instance->claim(two.bus());
        QTRY_COMPARE(first.decided.count() + other.decided.count(), 2);
        QVERIFY(first.first());
        QVERIFY(other.first());
        QCOMPARE(first.raised.count() + other.raised.count(), 0);
    }

    // A stranger on the name, frozen or without the method, keeps nobody from running: the lock file decides.
    // The client runs without the name, and says so.
    void strangerOnTheName_data() {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("never answers") << true;
        QTest::newRow("answers with an error") << false;
    }
    void strangerOnTheName() {
        QFETCH(bool, frozen);
        MessageCapture capture;
        QTemporaryDir runtime;
        const EnvironmentGuard runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString path = m_dir.filePath(u"b/Settings.cfg"_qs);
        const QString name = SingleInstance::busNameFor(path);
        OwnConnection owner;
        OwnConnection two;
        FrozenApplication application;
        if (frozen)
            QVERIFY(
                owner.bus().registerObject(objectPathOf(name), &application, QDBusConnection::ExportScriptableSlots));
        QVERIFY(owner.bus().registerService(name));

        Claim first(path);
        first.instance->claim(two.bus());
        QTRY_COMPARE(first.decided.count(), 1);
        QVERIFY(first.first());
        QTRY_COMPARE(first.nameTaken.count(), 1);
        QCOMPARE(two.bus().objectRegisteredAt(objectPathOf(name)), nullptr);
        QCOMPARE(application.calls, 0);
        QCOMPARE(first.unanswered.count(), 0);
        QCOMPARE(capture.messages(), QStringList());
    }

    // The lock is held, and the running client cannot be raised: frozen on its name, without the name, or
    // without a bus to ask it on. This start steps back within the bound all the same, and says so.
    void runningClientDoesNotAnswer_data() {
        QTest::addColumn<QString>("owner");
        QTest::newRow("frozen on the name") << u"frozen"_qs;
        QTest::newRow("nobody on the name") << u"nobody"_qs;
        QTest::newRow("no bus to ask on") << u"no bus"_qs;
    }
    void runningClientDoesNotAnswer() {
        QFETCH(QString, owner);
        MessageCapture capture;
        QTemporaryDir runtime;
        const EnvironmentGuard runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString path = m_dir.filePath(u"b/Settings.cfg"_qs);
        const QString name = SingleInstance::busNameFor(path);
        // The running client: the lock, without a bus.
        Claim running(path);
        running.instance->claim(QDBusConnection(u"none"_qs));
        QTRY_COMPARE(running.decided.count(), 1);
        QVERIFY(running.first());

        OwnConnection frozenOwner;
        OwnConnection two;
        FrozenApplication application;
        if (owner == u"frozen"_qs) {
            QVERIFY(frozenOwner.bus().registerObject(objectPathOf(name), &application,
                                                     QDBusConnection::ExportScriptableSlots));
            QVERIFY(frozenOwner.bus().registerService(name));
        }
        QElapsedTimer clock;
        clock.start();
        Claim second(path);
        second.instance->claim(owner == u"no bus"_qs ? QDBusConnection(u"none"_qs) : two.bus());
        QTRY_COMPARE_WITH_TIMEOUT(second.decided.count(), 1, 10000);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!second.first());
        QCOMPARE(second.unanswered.count(), 1);
        QCOMPARE(application.calls, owner == u"frozen"_qs ? 1 : 0);
        // Nothing more comes once the bound has passed.
        QTest::qWait(3100);
        QCOMPARE(second.decided.count(), 1);
        QCOMPARE(second.unanswered.count(), 1);
        QCOMPARE(capture.messages(), QStringList());
    }

    // Should the name not be had at all, the program rather runs twice than not at all.
    void nameRequestFailing() {
        MessageCapture capture;
        const QString connectionName = u"nowhere"_qs;
        const QDBusConnection nowhere = QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_qs, connectionName);
        QVERIFY(!nowhere.isConnected());
        Claim claim(m_dir.filePath(u"a/Settings.cfg"_qs));
        claim.instance->claim(nowhere);
        QCOMPARE(claim.decided.count(), 0);
        QTRY_COMPARE(claim.decided.count(), 1);
        QVERIFY(claim.first());
        claim.instance.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        QCOMPARE(capture.messages(), QStringList());
    }

    // The lock file decides whatever the session bus does; the name is taken on an answered bus, where a
    // second start raises the first. Absent, failed or still trying past the bound: the second steps back
    // without an answer.
    void sessionBusChoosesTheWay_data() {
        QTest::addColumn<QString>("session");
        QTest::newRow("answered") << u"answered"_qs;
        QTest::newRow("absent") << u"absent"_qs;
        QTest::newRow("failed") << u"failed"_qs;
        QTest::newRow("still trying") << u"silent"_qs;
    }
    void sessionBusChoosesTheWay() {
        QFETCH(QString, session);
        QTemporaryDir runtime;
        const EnvironmentGuard runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        SilentBus silent;
        QVERIFY(silent.listen());
        const QByteArray address = session == u"answered"_qs ? privateBus()
                                   : session == u"failed"_qs ? QByteArray("unix:path=/nonexistent/bus")
                                   : session == u"silent"_qs ? silent.address()
                                                             : QByteArray();
        DesktopBuses buses({address, QByteArray()});
        const State expected = session == u"answered"_qs ? State::Answered
                               : session == u"failed"_qs ? State::Failed
                               : session == u"silent"_qs ? State::Trying
                                                         : State::Absent;
        if (expected != State::Trying)
            QTRY_COMPARE(buses.state(Bus::Session), expected);

        const QString path = m_dir.filePath(u"a/Settings.cfg"_qs);
        const QString name = SingleInstance::busNameFor(path);
        Claim first(path);
        first.instance->claim(buses);
        QTRY_COMPARE(first.decided.count(), 1);
        QVERIFY(first.first());
        const bool onBus = expected == State::Answered;
        QCOMPARE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(), onBus);
        QVERIFY(!QDir(runtime.filePath(u"brimora-client"_qs)).isEmpty(QDir::Files));

        // A second start in this process steps back: raising the first where the bus answered.
        Claim second(path);
        second.instance->claim(buses);
        QTRY_COMPARE_WITH_TIMEOUT(second.decided.count(), 1, 5000);
        QVERIFY(!second.first());
        QCOMPARE(second.unanswered.count(), onBus ? 0 : 1);
        QCOMPARE(first.raised.count(), onBus ? 1 : 0);
    }

    // Without a session bus a lock file per settings file decides; any trouble with it lets the program run.
    void lockFile_data() {
        QTest::addColumn<Runtime>("runtime");
        QTest::addColumn<Second>("second");
        QTest::addColumn<bool>("secondFirst");
        QTest::newRow("second start of the same file") << Runtime::Usable << Second::SameFile << false;
        QTest::newRow("same file through a linked folder") << Runtime::Usable << Second::LinkedFolder << false;
        QTest::newRow("another settings file") << Runtime::Usable << Second::OtherFile << true;
        QTest::newRow("no XDG_RUNTIME_DIR") << Runtime::Unset << Second::SameFile << true;
        QTest::newRow("runtime folder missing") << Runtime::Missing << Second::SameFile << true;
        QTest::newRow("lock folder cannot be made") << Runtime::LockFolderIsFile << Second::SameFile << true;
    }
    void lockFile() {
        QFETCH(Runtime, runtime);
        QFETCH(Second, second);
        QFETCH(bool, secondFirst);
        MessageCapture capture;
        QTemporaryDir runtimeDir;
        QVERIFY(runtimeDir.isValid());
        const QString lockFolder = runtimeDir.filePath(u"brimora-client"_qs);
        if (runtime == Runtime::LockFolderIsFile) {
            QFile inTheWay(lockFolder);
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        const EnvironmentGuard runtimeVariable(
            "XDG_RUNTIME_DIR", runtime == Runtime::Unset     ? QByteArray()
                               : runtime == Runtime::Missing ? QFile::encodeName(runtimeDir.filePath(u"gone"_qs))
                                                             : QFile::encodeName(runtimeDir.path()));
        DesktopBuses buses({QByteArray(), QByteArray()});

        Claim first(m_dir.filePath(u"a/Settings.cfg"_qs));
        first.instance->claim(buses);
        QCOMPARE(first.decided.count(), 0);
        QTRY_COMPARE(first.decided.count(), 1);
        QVERIFY(first.first());
        const QString secondPath = second == Second::SameFile       ? m_dir.filePath(u"a/Settings.cfg"_qs)
                                   : second == Second::LinkedFolder ? m_dir.filePath(u"link/Settings.cfg"_qs)
                                                                    : m_dir.filePath(u"b/Settings.cfg"_qs);
        Claim later(secondPath);
        later.instance->claim(buses);
        QTRY_COMPARE(later.decided.count(), 1);
        QCOMPARE(later.first(), secondFirst);

        if (runtime == Runtime::Usable) {
            struct stat folder {};
            QCOMPARE(::lstat(QFile::encodeName(lockFolder).constData(), &folder), 0);
            QCOMPARE(folder.st_mode & 07777, 0700u);
            const QStringList locks = QDir(lockFolder).entryList(QDir::Files);
            QCOMPARE(locks.size(), second == Second::OtherFile ? 2 : 1);
            for (const QString &lock : locks) {
                struct stat file {};
                QCOMPARE(::lstat(QFile::encodeName(lockFolder + u'/' + lock).constData(), &file), 0);
                QVERIFY(S_ISREG(file.st_mode));
                QCOMPARE(file.st_mode & 07777, 0600u);
            }
        }
        QCOMPARE(capture.messages(), QStringList());
    }

    // A lock left by a link in its place is not followed: the program runs, and the link's target stays.
    void lockFileLinkNotFollowed() {
        QTemporaryDir runtimeDir;
        const EnvironmentGuard runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
        const QString path = m_dir.filePath(u"a/Settings.cfg"_qs);
        const QString target = runtimeDir.filePath(u"target"_qs);
        QVERIFY(QDir(runtimeDir.path()).mkpath(u"brimora-client"_qs));
        const QString lockName = SingleInstance::busNameFor(path).section(u".k"_qs, -1) + u".lock"_qs;
        QVERIFY(QFile::link(target, runtimeDir.filePath(u"brimora-client/"_qs + lockName)));
        DesktopBuses buses({QByteArray(), QByteArray()});
        Claim claim(path);
        claim.instance->claim(buses);
        QTRY_COMPARE(claim.decided.count(), 1);
        QVERIFY(claim.first());
        QVERIFY(!QFile::exists(target));
    }

    // The lock goes with its holder, however that ends: destroyed, or its process killed.
    void lockGoesWithItsHolder_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("holder destroyed") << false;
        QTest::newRow("holder's process killed") << true;
    }
    void lockGoesWithItsHolder() {
        QFETCH(bool, killed);
        QTemporaryDir runtimeDir;
        const EnvironmentGuard runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
        const QString path = m_dir.filePath(u"a/Settings.cfg"_qs);
        DesktopBuses buses({QByteArray(), QByteArray()});

        std::unique_ptr<Claim> holder;
        QProcess child;
        if (killed) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(HoldLockVariable), path);
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
            QCOMPARE(child.readLine(), QByteArray("first\n"));
        } else {
            holder = std::make_unique<Claim>(path);
            holder->instance->claim(buses);
            QTRY_COMPARE(holder->decided.count(), 1);
            QVERIFY(holder->first());
        }
        Claim whileHeld(path);
        whileHeld.instance->claim(buses);
        QTRY_COMPARE(whileHeld.decided.count(), 1);
        QVERIFY(!whileHeld.first());

        if (killed) {
            child.kill();
            QVERIFY(child.waitForFinished(10000));
        } else {
            holder.reset();
        }
        Claim after(path);
        after.instance->claim(buses);
        QTRY_COMPARE(after.decided.count(), 1);
        QVERIFY(after.first());
    }

private:
    QTemporaryDir m_dir;
};

// The child of lockGoesWithItsHolder: takes the lock without a bus, tells how it decided, and holds the
// lock until it is killed.
static int holdLock(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    DesktopBuses buses({QByteArray(), QByteArray()});
    SingleInstance holder(qEnvironmentVariable(HoldLockVariable));
    QObject::connect(&holder, &SingleInstance::decided, [](bool first) {
        std::fputs(first ? "first\n" : "second\n", stdout);
        std::fflush(stdout);
    });
    holder.claim(buses);
    return app.exec();
}

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsSet(HoldLockVariable))
        return holdLock(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
