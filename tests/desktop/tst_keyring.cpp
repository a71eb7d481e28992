/*
 * Checks that passwords stored through Keyring can be read back, and that a call which cannot
 * succeed ends with a reason and does not block the event loop. The helpers store() and lookup()
 * start a call and return a shared Outcome, which the callback fills in later; the tests wait for
 * its call count and then judge the rest. Cases that need another bus address, a library that
 * cannot be loaded or Qt without GLib run in a child process: child() starts this same program
 * with an environment variable set, main() then turns to runChild(), and a line of JSON on
 * standard output brings the results back. initTestCase() has to run before ourItemLabels() is
 * used, as it registers the map type sent over D-Bus there.
 */
#include "Keyring.h"
#include "KeyringDaemon.h"
#include "SilentBus.h"
#include "SilentSecretService.h"

#include <QAbstractEventDispatcher>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

using brimora::Keyring;
using brimora::KeyringDaemon;
using brimora::SecretStore;
using brimora::SilentBus;
using brimora::SilentSecretService;
using Result = SecretStore::Result;
using namespace std::chrono_literals;

namespace {

const QString SecretsName = QStringLiteral("org.freedesktop.secrets");
const QString SecretsPath = QStringLiteral("/org/freedesktop/secrets");
// Set and not empty, this variable makes main() run the child's side. Of its values only
// "unloadable" changes what the child does; the others are just repeated in its JSON.
const QByteArray ChildCase = "BRIMORA_KEYRING_CHILD";

// What this process writes to its standard error meanwhile, where GLib prints its warnings.
class StderrCapture {
public:
    // The flush sends text buffered earlier to the old target, so it does not end up in the
    // capture. Redirecting the descriptor and not the stream also catches what C libraries write.
    StderrCapture() {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_file.open())
            ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // A failed check returns from the test function early; standard error is put back then too.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so what is written later is not included. The file has to
    // be rewound because the redirected descriptor shares its offset, which the writes have left
    // at the end.
    QString text() {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore() {
        // text() and the destructor both come here; the second time there is nothing left to
        // restore, and the descriptor is not closed twice.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    // Duplicate of the original standard error, owned by this object until restore() closes it; -1
    // means there is nothing to put back.
    int m_saved = -1;
};

// Gives the result as text for the child's JSON and for QCOMPARE, which compares C strings by
// content and prints both when they differ.
const char *name(Result result) {
    switch (result) {
    case Result::Done:
        return "Done";
    case Result::NotFound:
        return "NotFound";
    case Result::Unavailable:
        return "Unavailable";
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when an enumerator is added and not handled.
    return "?";
}

// One call's callbacks as they came.
struct Outcome {
    // A count and not a flag, so that a second callback for the same call is noticed.
    int calls = 0;
    bool synchronous = false; // came from within store() or lookup()
    // Means nothing while calls is 0, as it starts out as a real result value.
    Result result = Result::Unavailable;
    QString password;
    QString reason;
    // Time from just before the call to its callback, in milliseconds; -1 until the callback has
    // come.
    qint64 ms = -1;
};
using OutcomePtr = std::shared_ptr<Outcome>;

// Returns as soon as the call is started, mostly with an Outcome still empty. The callback holds
// shared pointers by value, so a late one still writes to living memory after the test function
// has returned.
OutcomePtr store(Keyring &keyring, const SecretStore::Key &key, const QString &password) {
    auto outcome = std::make_shared<Outcome>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Becomes true only once keyring.store() has returned. A callback made from inside that call
    // still sees false and marks the outcome as synchronous.
    auto returned = std::make_shared<bool>(false);
    keyring.store(key, password, [=](Result result, const QString &reason) {
        ++outcome->calls;
        outcome->synchronous = !*returned;
        outcome->result = result;
        outcome->reason = reason;
        outcome->ms = clock->elapsed();
    });
    *returned = true;
    return outcome;
}

// Works as store() does, with the password handed to the callback kept as well.
OutcomePtr lookup(Keyring &keyring, const SecretStore::Key &key) {
    auto outcome = std::make_shared<Outcome>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto returned = std::make_shared<bool>(false);
    keyring.lookup(key, [=](Result result, const QString &password, const QString &reason) {
        ++outcome->calls;
        outcome->synchronous = !*returned;
        outcome->result = result;
        outcome->password = password;
        outcome->reason = reason;
        outcome->ms = clock->elapsed();
    });
    *returned = true;
    return outcome;
}

// Puts the file into a fixed folder: "Settings.cfg" and "anna" give
// /home/nutzer/.config/brimora/Settings.cfg with the user anna. oneItemPerFileAndUser() expects
// exactly this path in a label.
SecretStore::Key key(const QString &file, const QString &user) {
    return {QStringLiteral("/home/nutzer/.config/brimora/") + file, user};
}

// Our items in the keyring and their labels, asked of the service over the bus.
QStringList ourItemLabels() {
    QDBusMessage search = QDBusMessage::createMethodCall(
        SecretsName, SecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // Searching by schema name alone finds the items of all files and users. The map can be sent
    // only because initTestCase() has registered its type with QtDBus.
    search << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("xdg:schema"), QStringLiteral("org.brimora.Client.Password")}});
    const QDBusMessage found = QDBusConnection::sessionBus().call(search);
    // SearchItems answers with two lists, the unlocked and the locked items. Anything else becomes
    // a single label starting with "error: ", so the caller's comparison fails and shows the
    // message.
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return {QStringLiteral("error: ") + found.errorMessage()};
    QList<QDBusObjectPath> paths;
    // Both lists are joined, so a locked item counts as well. QtDBus hands over an array of object
    // paths undecoded, hence the extraction through QDBusArgument.
    for (const QVariant &list : found.arguments()) {
        const auto argument = list.value<QDBusArgument>();
        QList<QDBusObjectPath> some;
        argument >> some;
        paths += some;
    }
    QStringList labels;
    for (const QDBusObjectPath &path : paths) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            SecretsName, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label");
        const QDBusMessage label = QDBusConnection::sessionBus().call(get);
        // Get wraps the property in a variant of its own, which is why it is unpacked twice. A
        // reply without arguments gives an empty label and no out-of-range access.
        labels.append(label.arguments().value(0).value<QDBusVariant>().variant().toString());
    }
    // Sorted because the result is compared with a sorted list, whatever order the service answers
    // in.
    labels.sort();
    return labels;
}

// A session bus with nothing on it and nothing it could start: the test's own bus would start the
// desktop's keyring daemon on demand.
class PlainBus {
public:
    // Writes a configuration with a socket in the temporary folder and runs dbus-daemon on it. It
    // names no service directories, so this bus has nothing to start on demand. True is returned
    // only when the daemon has printed its address, which tells that clients can connect.
    bool start() {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        // Without forking, the daemon stays the direct child of this QProcess, so terminate() in
        // the destructor reaches it. The printed address is what the wait of up to 5 s below is
        // for.
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(5000))
            return false;
        m_address = m_daemon.readLine().trimmed();
        return !m_address.isEmpty();
    }
    // Waits for the daemon to end before the members go. m_dir is declared first and so destroyed
    // last, which keeps the socket's folder in place until then.
    ~PlainBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    QByteArray address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_address;
};

// Whether libsecret is mapped into this process.
bool secretMapped() {
    // The kernel lists every file mapped into the process here, so a library loaded at run time is
    // found just like a linked one.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libsecret-1.so") != std::string::npos)
            return true;
    }
    return false;
}

// The child's side: a store and a lookup with this process's bus and event loop, told as one line of JSON.
int runChild(const QByteArray &which) {
    // Loaded by the first call, not with the program.
    const bool mappedAtStart = secretMapped();
    // The parent test depends on these 1.5 s: it looks for "1,5 Sekunden" in the reason and for a
    // duration from 1400 ms to below 4500 ms.
    const Keyring::Bounds bounds{1500ms, 1500ms};
    Keyring keyring(bounds);
    // Counts a 50 ms timer; few ticks over a long call would show that the event loop was blocked.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    const auto k = key(QStringLiteral("Kind.cfg"), QStringLiteral("kind"));
    const QString password = QStringLiteral("Kind-Passwort-ä");
    const OutcomePtr stored = store(keyring, k, password);
    OutcomePtr found;
    QTimer check;
    // Polls the two calls in turn: once the store has had its callback, whatever its result, the
    // lookup starts, and once that has its own, the loop ends. Checking that found is still null
    // keeps it to one lookup. On a silent bus this takes the bound twice, about 3 s.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (stored->calls && !found)
            found = lookup(keyring, k);
        if (found && found->calls)
            QCoreApplication::quit();
    });
    check.start(10);
    // Ends a child whose callbacks do not come. As 20 s is less than the 30 s child() waits, the
    // JSON gathered so far is still printed and reaches the parent as the error text, along with
    // status 3.
    QTimer::singleShot(20s, [] { QCoreApplication::exit(3); });
    const int status = QCoreApplication::exec();
    QJsonObject line;
    line[u"case"_qs] = QString::fromLatin1(which);
    line[u"dispatcher"_qs] = QString::fromLatin1(QAbstractEventDispatcher::instance()->metaObject()->className());
    // Takes a null pointer too, for a lookup that was never started, and then tells 0 calls and an
    // empty result. The password is left out; only whether there was one is told.
    const auto tell = [](const OutcomePtr &o) {
        return QJsonObject{{u"calls"_qs, o ? o->calls : 0},
                           {u"synchronous"_qs, o && o->synchronous},
                           {u"result"_qs, o ? QString::fromLatin1(name(o->result)) : QString()},
                           {u"found"_qs, o && !o->password.isEmpty()},
                           {u"reason"_qs, o ? o->reason : QString()},
                           {u"ms"_qs, o ? double(o->ms) : -1.0}};
    };
    line[u"store"_qs] = tell(stored);
    line[u"lookup"_qs] = tell(found);
    line[u"passwordBack"_qs] = found && found->password == password;
    line[u"ticks"_qs] = ticks;
    line[u"secretMappedAtStart"_qs] = mappedAtStart;
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    return status;
}

// Runs this program as a child with the environment changed, and reads its line.
QJsonObject child(const QByteArray &which, const QMap<QString, QString> &set, const QStringList &unset = {}) {
    // Starts from this process's own environment, so the child uses the same session bus unless
    // set or unset says otherwise. Removals come after insertions, so a name given in both ends up
    // removed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildCase), QString::fromLatin1(which));
    for (auto it = set.begin(); it != set.end(); ++it)
        environment.insert(it.key(), it.value());
    for (const QString &name : unset)
        environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {});
    // A child that hangs is killed and waited for, so it does not outlive the test.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {{u"error"_qs, u"child did not end"_qs}};
    }
    const QByteArray out = process.readAllStandardOutput();
    // Only the last line is read as JSON, so other output before it does no harm. Splitting empty
    // output still gives one empty part, so last() has something to return; text that is no JSON
    // gives an empty object.
    const QJsonObject line = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    const QByteArray errors = process.readAllStandardError();
    // A missing line and a non-zero exit status are both turned into an "error" entry with
    // everything the child wrote, and that entry is what the callers check first.
    if (line.isEmpty() || process.exitCode() != 0)
        return {{u"error"_qs, QString::fromUtf8(out + errors)}, {u"status"_qs, process.exitCode()}};
    QJsonObject told = line;
    // Added here because the child cannot tell it itself; a test uses it to see that no warnings
    // were printed.
    told[u"stderr"_qs] = QString::fromLocal8Bit(errors);
    return told;
}

} // namespace

Q_DECLARE_METATYPE(SecretStore::Key)

class tst_Keyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void storeThenLookup_data();
    void storeThenLookup();
    void oneItemPerFileAndUser();
    void unavailableWithoutAnsweringKeyring_data();
    void unavailableWithoutAnsweringKeyring();
    void silentServiceEndsAtTheBound_data();
    void silentServiceEndsAtTheBound();
    void endedCallsStaySilent_data();
    void endedCallsStaySilent();
    void worksWhereQtRunsWithoutGlib();

private:
    // Starts the test's own keyring daemon, or skips the test with the reason.
    bool startDaemon(KeyringDaemon &daemon);
};

void tst_Keyring::initTestCase() {
    // libsecret's calls complete on GLib's main context: Qt's loop must be the one that runs it.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QVERIFY(dispatcher);
    qInfo("event dispatcher: %s", dispatcher->metaObject()->className());
    QVERIFY(dispatcher->inherits("QEventDispatcherGlib"));
    // Needed by ourItemLabels(), which sends such a map as the search attributes.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // A service that already owned this name would answer in place of the daemon or the silent
    // service the tests set up.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(SecretsName));
}

void tst_Keyring::cleanupTestCase() {
    QCOMPARE(KeyringDaemon::stillRunning(), 0);
    // Nothing was started on the bus in our stead either.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(SecretsName));
}

// Returns false after recording a skip or a failure. qSkip() and qFail() only record and do not
// leave the test function, so each caller has to return by itself. The usual macros do not fit
// here, as they return without a value.
bool tst_Keyring::startDaemon(KeyringDaemon &daemon) {
    if (const QString missing = KeyringDaemon::missing(); !missing.isEmpty()) {
        QTest::qSkip(qPrintable(missing), __FILE__, __LINE__);
        return false;
    }
    QString why;
    const bool started = daemon.start(&why);
    if (!started)
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
    return started;
}

void tst_Keyring::storeThenLookup_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("einfach") << QStringLiteral("geheim123");
    QTest::newRow("Umlaute") << QStringLiteral("Pässwörd-Grüße-€ß");
    // Still 80 characters, but 81 bytes in UTF-8, since the ö in the middle takes two. Mixing up
    // the two lengths would cut or spoil the password.
    QTest::newRow("80 Zeichen") << QString(80, u'x').replace(40, 1, u'ö');
    // Spaces, quotes, a backslash, a dollar and a percent sign would not survive a careless pass
    // through a shell or a format string.
    QTest::newRow("Zeichen der Kommandozeile") << QStringLiteral("a b\"c'd;e$f\\g%h");
}

void tst_Keyring::storeThenLookup() {
    QFETCH(QString, password);
    // Declared before the Keyring and so destroyed after it: the daemon still runs while the
    // Keyring is taken down.
    KeyringDaemon daemon;
    if (!startDaemon(daemon))
        return;
    Keyring keyring;
    const auto k = key(QStringLiteral("Settings.cfg"), QStringLiteral("anna"));
    const OutcomePtr stored = store(keyring, k, password);
    QTRY_COMPARE_WITH_TIMEOUT(stored->calls, 1, 10000);
    QVERIFY2(stored->result == Result::Done, qPrintable(stored->reason));
    // The callback has to come from the event loop and not from within store(), so a caller can
    // finish its own work first.
    QVERIFY(!stored->synchronous);

    const OutcomePtr found = lookup(keyring, k);
    QTRY_COMPARE_WITH_TIMEOUT(found->calls, 1, 10000);
    QVERIFY(!found->synchronous);
    QCOMPARE(name(found->result), "Done");
    QVERIFY(found->password == password); // never printed
    QVERIFY(found->reason.isEmpty());
    // Leaves time for a wrong second callback, which the counts below would then show.
    QTest::qWait(100);
    QCOMPARE(stored->calls, 1);
    QCOMPARE(found->calls, 1);
}

void tst_Keyring::oneItemPerFileAndUser() {
    KeyringDaemon daemon;
    if (!startDaemon(daemon))
        return;
    Keyring keyring;
    // Two files crossed with two users: if either part of the key were ignored, two entries would
    // share one item and the lookups below would return the wrong password.
    const QList<SecretStore::Key> keys = {
        key(QStringLiteral("Settings.cfg"), QStringLiteral("anna")),
        key(QStringLiteral("Settings.cfg"), QStringLiteral("bernd")),
        key(QStringLiteral("Zweit.cfg"), QStringLiteral("anna")),
        key(QStringLiteral("Zweit.cfg"), QStringLiteral("bernd")),
    };
    // A different text for each key and round, such as "pw-2-1" for the third key in the second
    // round, so a mix-up can be told from a store that did not replace.
    const auto passwordOf = [](int i, int round) {
        return QStringLiteral("pw-%1-%2").arg(i).arg(round);
    };
    // Stored twice: the second round replaces the first.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < keys.size(); ++i) {
            const OutcomePtr stored = store(keyring, keys.at(i), passwordOf(i, round));
            QTRY_COMPARE_WITH_TIMEOUT(stored->calls, 1, 10000);
            QVERIFY2(stored->result == Result::Done, qPrintable(stored->reason));
        }
    }
    // Reads only after all eight stores, so a store that overwrote another key's item is noticed.
    // Round 1 is the later one.
    for (int i = 0; i < keys.size(); ++i) {
        const OutcomePtr found = lookup(keyring, keys.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(found->calls, 1, 10000);
        QCOMPARE(name(found->result), "Done");
        QVERIFY2(found->password == passwordOf(i, 1), qPrintable(QString::number(i)));
    }
    QStringList labels;
    for (const SecretStore::Key &k : keys)
        labels.append(Keyring::label(k));
    labels.sort();
    // Eight stores must have left exactly four items, one for each key; an item added instead of
    // replaced would make the list longer.
    QCOMPARE(ourItemLabels(), labels);
    QCOMPARE(labels.first(), u"Brimora-Client: Passwort für „anna“ (/home/nutzer/.config/brimora/Settings.cfg)"_qs);

    // A user, and a file, the keyring holds nothing for.
    for (const SecretStore::Key &missing : {key(QStringLiteral("Settings.cfg"), QStringLiteral("carla")),
                                            key(QStringLiteral("Dritt.cfg"), QStringLiteral("anna"))}) {
        const OutcomePtr found = lookup(keyring, missing);
        QTRY_COMPARE_WITH_TIMEOUT(found->calls, 1, 10000);
        QCOMPARE(name(found->result), "NotFound");
        QVERIFY(found->password.isEmpty());
    }
}

// The first column picks the environment the test builds, the second is a part the reason must
// contain, and the third says whether the call has to last until its bound of 1.5 s or has to end
// within 1 s.
void tst_Keyring::unavailableWithoutAnsweringKeyring_data() {
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("reasonHolds");
    QTest::addColumn<bool>("atTheBound");
    QTest::newRow("Bus ohne Schlüsselbund") << u"plain"_qs << u"kein Schlüsselbund-Dienst"_qs << false;
    // As main() leaves the address when the session bus did not pass its trial.
    QTest::newRow("verborgener Bus") << u"hidden"_qs << u"Sitzungsverbindung (D-Bus) nicht zur Verfügung"_qs << false;
    QTest::newRow("kein Bus") << u"none"_qs << u"keine Sitzungsverbindung"_qs << false;
    QTest::newRow("stummer Bus") << u"silent"_qs << u"nicht innerhalb von 1,5 Sekunden geantwortet"_qs << true;
    // A bus the keyring could be reached on, but libsecret cannot be loaded.
    QTest::newRow("libsecret fehlt") << u"library"_qs
                                     << u"(libsecret) lässt sich nicht laden (libbrimora-fehlt.so.0: cannot open "
                                        u"shared object file: No such file or directory), daher bleibt das Passwort "
                                        u"in der Einstellungsdatei. Bitte das Paket libsecret-1-0 installieren"_qs
                                     << false;
}

void tst_Keyring::unavailableWithoutAnsweringKeyring() {
    QFETCH(QString, bus);
    QFETCH(QString, reasonHolds);
    QFETCH(bool, atTheBound);
    // Each in a process of its own: GDBus keeps the session bus it found for the whole process.
    PlainBus plain;
    SilentBus silent;
    QTemporaryDir runtime;
    QMap<QString, QString> set;
    QStringList unset;
    // The case without libsecret gets a working bus too, so that the library and not the bus
    // decides the reason.
    if (bus == u"plain" || bus == u"library") {
        QVERIFY(plain.start());
        set.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, QString::fromUtf8(plain.address()));
    } else if (bus == u"hidden") {
        set.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, u"hidden:"_qs);
    } else if (bus == u"none") {
        unset.append(u"DBUS_SESSION_BUS_ADDRESS"_qs);
        // With no address set, GDBus looks for a socket in this folder. An empty folder keeps it
        // from finding the bus of the desktop.
        set.insert(u"XDG_RUNTIME_DIR"_qs, runtime.path());
    } else {
        QVERIFY(silent.listen());
        set.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, QString::fromUtf8(silent.address()));
    }
    // "unloadable" makes the child's main() name a library file that does not exist; any other
    // value leaves the library as it is.
    const QJsonObject line = child(bus == u"library" ? "unloadable" : "unavailable", set, unset);
    QVERIFY2(!line.contains(u"error"_qs), QJsonDocument(line).toJson().constData());
    // The program must start without libsecret present, so it must not be mapped before the first
    // call.
    QVERIFY(!line.value(u"secretMappedAtStart"_qs).toBool());
    for (const QString &call : {u"store"_qs, u"lookup"_qs}) {
        const QJsonObject outcome = line.value(call).toObject();
        const QByteArray told = call.toUtf8() + ": " + QJsonDocument(outcome).toJson(QJsonDocument::Compact);
        QCOMPARE(outcome.value(u"calls"_qs).toInt(), 1);
        QVERIFY(!outcome.value(u"synchronous"_qs).toBool());
        QCOMPARE(outcome.value(u"result"_qs).toString(), u"Unavailable"_qs);
        QVERIFY2(outcome.value(u"reason"_qs).toString().contains(reasonHolds), told.constData());
        const double ms = outcome.value(u"ms"_qs).toDouble();
        // Each call has a bound of its own, so each is measured by itself. The 1400 ms leave room
        // for timers that fire a little early, and staying below 1000 ms proves that the answer
        // did not come from the 1.5 s bound.
        if (atTheBound)
            QVERIFY2(ms >= 1400 && ms < 4500, told.constData());
        else
            QVERIFY2(ms < 1000, told.constData());
    }
    if (bus == u"silent")
        QVERIFY(silent.connectionsTaken() > 0);
    // The loop ticked all along: 3 s of a 50 ms timer, with room for a busy machine.
    if (atTheBound)
        QVERIFY2(line.value(u"ticks"_qs).toInt() >= 30, QJsonDocument(line).toJson().constData());
    // GLib printed no warning for it.
    QCOMPARE(line.value(u"stderr"_qs).toString(), QString());
}

void tst_Keyring::silentServiceEndsAtTheBound_data() {
    QTest::addColumn<bool>("storing");
    QTest::newRow("Speichern") << true;
    QTest::newRow("Nachsehen") << false;
}

void tst_Keyring::silentServiceEndsAtTheBound() {
    QFETCH(bool, storing);
    SilentSecretService service;
    QVERIFY(service.isRegistered());
    StderrCapture errors;
    // A bound other than the child's 1.5 s, so the "0,7 Sekunden" expected in the reason must come
    // from the value passed in.
    Keyring keyring(Keyring::Bounds{700ms, 700ms});
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    const auto k = key(QStringLiteral("Settings.cfg"), QStringLiteral("anna"));
    // An unmistakable text, so that finding it in the reason below could only mean the password
    // had leaked into the message.
    const QString password = QStringLiteral("nie-im-Grund");
    const OutcomePtr outcome = storing ? store(keyring, k, password) : lookup(keyring, k);
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 5000);
    QCOMPARE(name(outcome->result), "Unavailable");
    QVERIFY2(outcome->ms >= 650 && outcome->ms < 3000, qPrintable(QString::number(outcome->ms)));
    QVERIFY2(outcome->reason.contains(u"nicht innerhalb von 0,7 Sekunden geantwortet"_qs), qPrintable(outcome->reason));
    QVERIFY(!outcome->reason.contains(password));
    QVERIFY(service.held() > 0); // it was asked, and kept silent
    // Half of the possible ticks are enough on a busy machine: a call that took 700 ms needs 700 /
    // 50 / 2 = 7 of about 14.
    QVERIFY2(ticks >= outcome->ms / 50 / 2, qPrintable(QString::number(ticks)));
    QTest::qWait(200);
    QCOMPARE(outcome->calls, 1);
    QCOMPARE(errors.text(), QString());
}

// Crosses both kinds of service with the three ways to end a call, which gives six rows.
void tst_Keyring::endedCallsStaySilent_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("end");
    for (const bool silent : {true, false}) {
        const char *service = silent ? "stummer Dienst" : "Schlüsselbund";
        for (const char *end : {"cancelAll", "zerstört", "vom Empfänger zerstört"})
            QTest::addRow("%s, %s", service, end) << silent << QString::fromUtf8(end);
    }
}

void tst_Keyring::endedCallsStaySilent() {
    QFETCH(bool, silent);
    QFETCH(QString, end);
    // Created only in the silent rows; otherwise it would hold the name on the bus that the daemon
    // needs.
    std::unique_ptr<SilentSecretService> service;
    KeyringDaemon daemon;
    if (silent) {
        service = std::make_unique<SilentSecretService>();
        QVERIFY(service->isRegistered());
    } else if (!startDaemon(daemon)) {
        return;
    }
    // A plain pointer, because the rows end this object at different moments, one of them from
    // inside its own callback. It is set to null on deletion, so the code below can tell whether
    // it still exists.
    auto *keyring = new Keyring(Keyring::Bounds{300ms, 300ms});
    const auto k = key(QStringLiteral("Settings.cfg"), QStringLiteral("anna"));
    QList<OutcomePtr> outcomes;
    if (end == u"vom Empfänger zerstört") {
        // The first call's receiver starts a second call and destroys the Keyring with it under way.
        auto first = std::make_shared<Outcome>();
        // The references to keyring and outcomes stay valid because the test waits below for this
        // callback before it goes on.
        keyring->lookup(k, [&keyring, &outcomes, first, k](Result result, const QString &, const QString &) {
            ++first->calls;
            first->result = result;
            outcomes.append(store(*keyring, k, QStringLiteral("zweiter")));
            // The Keyring is destroyed while it is still calling this receiver, so it must not
            // touch its own members once the receiver returns.
            delete keyring;
            keyring = nullptr;
        });
        QTRY_VERIFY_WITH_TIMEOUT(first->calls == 1, 5000);
        // Proves that the second call was really started, so the count of 0 checked below is not
        // met by an empty list.
        QCOMPARE(outcomes.size(), 1);
    } else {
        // Both calls are under way when they are ended, as the event loop does not run in between.
        outcomes.append(store(*keyring, k, QStringLiteral("erster")));
        outcomes.append(lookup(*keyring, k));
        if (end == u"cancelAll") {
            keyring->cancelAll();
        } else {
            delete keyring;
            keyring = nullptr;
        }
    }
    // Past the bound and past what the keyring needs: no late callback, no crash.
    QTest::qWait(800);
    // An ended call reports nothing at all, not even that it was cancelled.
    for (const OutcomePtr &outcome : std::as_const(outcomes))
        QCOMPARE(outcome->calls, 0);
    if (keyring) {
        // Still of use after cancelAll().
        const OutcomePtr after = lookup(*keyring, k);
        QTRY_COMPARE_WITH_TIMEOUT(after->calls, 1, 5000);
        // The silent service lets the new call run into its bound. With the daemon, NotFound also
        // shows that the cancelled store left no item behind.
        QCOMPARE(name(after->result), silent ? "Unavailable" : "NotFound");
        delete keyring;
    }
}

// With QT_NO_GLIB set, Qt's loop does not run GLib's main context, on which libsecret's calls
// complete. A full store and lookup must work all the same.
void tst_Keyring::worksWhereQtRunsWithoutGlib() {
    KeyringDaemon daemon;
    if (!startDaemon(daemon))
        return;
    // The child inherits this process's bus address and so reaches the daemon started above.
    const QJsonObject line = child("roundTrip", {{u"QT_NO_GLIB"_qs, u"1"_qs}});
    QVERIFY2(!line.contains(u"error"_qs), QJsonDocument(line).toJson().constData());
    // Makes sure the variable took effect; with the GLib dispatcher the checks below would prove
    // nothing new.
    QVERIFY2(!line.value(u"dispatcher"_qs).toString().contains(u"Glib"_qs), QJsonDocument(line).toJson().constData());
    QCOMPARE(line.value(u"store"_qs).toObject().value(u"result"_qs).toString(), u"Done"_qs);
    QCOMPARE(line.value(u"lookup"_qs).toObject().value(u"result"_qs).toString(), u"Done"_qs);
    QVERIFY(line.value(u"passwordBack"_qs).toBool());
}

// Written by hand and not made by a QTest macro, as the program has to decide first whether it is
// the child or the test.
int main(int argc, char *argv[]) {
    const QByteArray which = qgetenv(ChildCase);
    if (!which.isEmpty()) {
        // Has to come before the first call of a Keyring, which is what loads the library.
        if (which == "unloadable")
            Keyring::setLibraryFileForTests("libbrimora-fehlt.so.0");
        QCoreApplication app(argc, argv);
        return runChild(which);
    }
    QCoreApplication app(argc, argv);
    tst_Keyring test;
    // The QTest main macros do this as well; it tells QTest where the test's source lies.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyring.moc"
