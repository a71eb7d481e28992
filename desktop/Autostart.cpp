/*
 * Switches login start by running the package's launcher as a child process, and reads the state
 * back from the desktop entry on disk. One launcher runs at a time per object, tracked by
 * m_running. Its normal end, its kill on time-out and a failed start all reach one handler, which
 * emits switched().
 */
#include "Autostart.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <chrono>

namespace brimora {

namespace {
// The launcher writes one small file; a launcher that takes longer is stuck.
constexpr std::chrono::seconds LauncherTimeout(10);
// What of the launcher's words a box shows at most.
constexpr qsizetype MessageLimit = 2000;
} // namespace

QString Autostart::packageLauncherFor(const QString &programFolder) {
    const QString folder = QDir::cleanPath(programFolder);
    const QString tail = QStringLiteral("/lib/brimora-client");
    if (!folder.endsWith(tail))
        return {};
    // For "/usr/lib/brimora-client" the 19 characters of the tail go, leaving "/usr" and so
    // "/usr/bin/brimora-client".
    const QString launcher = folder.chopped(tail.size()) + QStringLiteral("/bin/brimora-client");
    const QFileInfo info(launcher);
    return info.isFile() && info.isExecutable() ? launcher : QString();
}

QString Autostart::entryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory rules: a relative path is to be ignored.
    if (!config.startsWith(u'/'))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/autostart/brimora-client.desktop"));
}

QString Autostart::withoutLauncherMessage() {
    return QStringLiteral("Diese Installation hat keinen Starter „brimora-client“, der den Autostart einrichtet. "
                          "Bei einer Installation aus den Quellen legt „make install“ den Autostart-Eintrag an "
                          "(„make install AUTOSTART=0“ lässt ihn weg); das Debian-Paket schaltet ihn mit "
                          "„brimora-client --autostart on“ oder „off“.");
}

Autostart::Autostart(const QString &launcher, QObject *parent) : QObject(parent), m_launcher(launcher) {}

Autostart::~Autostart() {
    // Left to end on its own: the entry is written whole or not at all.
    if (m_running) {
        // The handlers capture this, so they go first; without a parent the process also escapes
        // QObject's deletion of children, which would kill it.
        m_running->disconnect(this);
        m_running->setParent(nullptr);
        QObject::connect(m_running.data(), &QProcess::finished, m_running.data(), &QObject::deleteLater);
    }
}

bool Autostart::isOn() const {
    // Only the file's presence counts; its contents are not read.
    const QFileInfo entry(entryPath());
    return entry.isFile();
}

void Autostart::switchTo(bool on) {
    // m_running turns null only when the deferred deletion happens, so a call made directly from a
    // switched() slot is dropped too.
    if (m_running || !canSwitch())
        return;
    auto *process = new QProcess(this);
    m_running = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    auto *timeout = new QTimer(process);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, process, &QProcess::kill);
    const auto done = [this, process] {
        // A launcher that never started still has the default normal exit and code 0; only error()
        // gives it away.
        const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 &&
                        process->error() == QProcess::UnknownError;
        QString message;
        if (!ok) {
            message = QString::fromLocal8Bit(process->readAll().left(MessageLimit)).trimmed();
            if (message.isEmpty())
                message = QStringLiteral("Der Starter „%1“ hat den Autostart nicht umgeschaltet.").arg(m_launcher);
        }
        process->deleteLater();
        // Reports the entry as found on disk, not the state asked for.
        Q_EMIT switched(isOn(), message);
    };
    connect(process, &QProcess::finished, this, done);
    // A killed or crashed launcher raises both signals, so only a failed start is handled here and
    // done runs once.
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
        // A launcher that could not start never finishes.
        if (error == QProcess::FailedToStart)
            done();
    });
    timeout->start(LauncherTimeout);
    process->start(m_launcher, {QStringLiteral("--autostart"), on ? QStringLiteral("on") : QStringLiteral("off")});
}

} // namespace brimora
