/*
 * Runs gnome-keyring-daemon as a child process in a temporary home and reports whether that child
 * has become the owner of org.freedesktop.secrets. start() checks the program and the folder,
 * builds the environment, hands over the password and then polls the bus until the owner's process
 * id is the child's. Its failures go through stop(), which the destructor calls too.
 * stillRunning() needs no object: it searches /proc for the mark that start() puts into the
 * environment.
 */
#include "KeyringDaemon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/prctl.h>

namespace brimora {

namespace {

const QString Program = QStringLiteral("gnome-keyring-daemon");
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");
// Set in each daemon's environment, so that one left running is found.
const QByteArray Mark = "BRIMORA_TEST_KEYRING_DAEMON=1";
// Applied twice in start(), to the launch and then afresh to the wait for the name, so a failing
// start can take about 20 s.
constexpr int StartMs = 10000;
constexpr int StopMs = 5000;

} // namespace

KeyringDaemon::~KeyringDaemon() {
    stop();
}

QString KeyringDaemon::missing() {
    if (QStandardPaths::findExecutable(Program).isEmpty())
        return QStringLiteral("gnome-keyring-daemon is not installed (scripts/install-deps.sh installs it)");
    return {};
}

bool KeyringDaemon::start(QString *why) {
    // Stops the daemon before reading its output, so that what it prints while ending is part of
    // the reason. With a null why the reason is dropped.
    const auto fail = [&](const QString &reason) {
        stop();
        if (why)
            *why = reason + QLatin1String(": ") + QString::fromLocal8Bit(m_process.readAll());
        return false;
    };
    if (const QString reason = missing(); !reason.isEmpty())
        return fail(reason);
    if (!m_home.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QDir home(m_home.path());
    for (const char *folder : {"data", "config", "cache", "runtime"})
        home.mkpath(QLatin1String(folder));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    const QList<QByteArray> mark = Mark.split('=');
    environment.insert(QString::fromLatin1(mark.at(0)), QString::fromLatin1(mark.at(1)));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Ended by the kernel should the test die before it can end the daemon.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(
        Program, {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_process.waitForStarted(StartMs))
        return fail(QStringLiteral("gnome-keyring-daemon did not start"));
    // The login keyring's password, read to the end of standard input.
    m_process.write("brimora-test-unlock");
    // The end of input completes the password; with the channel left open the daemon would go on
    // waiting for more.
    m_process.closeWriteChannel();

    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return fail(QStringLiteral("no session bus"));
    const QDeadlineTimer deadline(StartMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            return fail(QStringLiteral("gnome-keyring-daemon ended at its start"));
        // Owned by this very process, not by one the bus started on its own.
        const auto owner = bus->servicePid(SecretsName);
        // The reply is an error while nobody owns the name, and the polling then goes on.
        if (owner.isValid() && qint64(owner.value()) == m_process.processId())
            return true;
        // Runs the event loop while waiting, through which QProcess notices that the child has
        // ended; a plain sleep could leave state() at Running.
        QTest::qWait(20);
    }
    return fail(QStringLiteral("gnome-keyring-daemon did not take org.freedesktop.secrets in time"));
}

// Does nothing when no process runs, so repeated calls are harmless. Otherwise SIGTERM gets 5 s
// before SIGKILL, and the call blocks for about 10 s at most.
void KeyringDaemon::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(StopMs)) {
        m_process.kill();
        m_process.waitForFinished(StopMs);
    }
}

int KeyringDaemon::stillRunning() {
    int running = 0;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile environ(proc.filePath(entry + QLatin1String("/environ")));
        // Entries in environ are separated by NUL and must equal Mark as a whole. A process whose
        // environ cannot be opened, such as one that has ended since the listing, is not counted.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(Mark))
            ++running;
    }
    return running;
}

} // namespace brimora
