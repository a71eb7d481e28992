#include "SingleInstance.h"

#include "DesktopBuses.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimora {

namespace {

const QString BusNamePrefix = QStringLiteral("org.brimora.Client.k");
const QString ApplicationInterface = QStringLiteral("org.freedesktop.Application");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString BusInterface = QStringLiteral("org.freedesktop.DBus");

// RequestName's flag and answers.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint NameExists = 3;
constexpr uint AlreadyOwner = 4;

// The bus daemon answers at once; a second start waits no longer than this for the running client, which
// may be frozen, before it steps back anyway.
constexpr int NameRequestTimeoutMs = 1000;
constexpr int ActivateTimeoutMs = 1000;
// A second start waits this long in all for a session bus that is still being tried and its answer.
constexpr std::chrono::milliseconds RaiseBound = std::chrono::milliseconds(3000);

// 128 bits of the hash: no two files of one user meet by chance.
constexpr qsizetype KeyHexDigits = 32;

// The file's absolute path with its folder resolved: the file itself may not exist yet on a first run,
// and the key must not change once it does.
QByteArray pathKey(const QString &settingsPath) {
    const QFileInfo file(settingsPath);
    QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(file.absolutePath());
    return QFile::encodeName(QDir(folder).filePath(file.fileName()));
}

QString hexKey(const QString &settingsPath) {
    const QByteArray hash = QCryptographicHash::hash(pathKey(settingsPath), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(KeyHexDigits));
}

// The path the freedesktop convention gives an application's bus name.
QString objectPathFor(const QString &busName) {
    return u'/' + QString(busName).replace(u'.', u'/');
}

// What a later start calls on the running client's name. The platform data is of no use to us.
class ActivationTarget : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    using QObject::QObject;

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData) {
        Q_UNUSED(platformData);
        Q_EMIT activated();
    }

Q_SIGNALS:
    void activated();
};

} // namespace

SingleInstance::SingleInstance(const QString &settingsPath, QObject *parent)
    : QObject(parent), m_busName(BusNamePrefix + hexKey(settingsPath)), m_objectPath(objectPathFor(m_busName)),
      m_lockName(hexKey(settingsPath) + QStringLiteral(".lock")) {}

SingleInstance::~SingleInstance() {
    if (m_bus && m_exported)
        m_bus->unregisterObject(m_objectPath);
    // Sent without waiting for the answer; when the process ends, the bus lets go of the name anyway.
    if (m_bus && m_ownsName)
        m_bus->send(QDBusMessage::createMethodCall(BusService, BusPath, BusInterface, QStringLiteral("ReleaseName"))
                    << m_busName);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::busNameFor(const QString &settingsPath) {
    return BusNamePrefix + hexKey(settingsPath);
}

void SingleInstance::claim(DesktopBuses &buses) {
    if (std::exchange(m_claimed, true))
        return;
    const DesktopBuses::State session = buses.state(DesktopBuses::Bus::Session);
    const bool mayAnswer = session == DesktopBuses::State::Answered || session == DesktopBuses::State::Trying;
    lockDecided(takeLock());
    if (!mayAnswer && m_lockHeld)
        return stepBack(false);
    if (mayAnswer)
        buses.use(DesktopBuses::Bus::Session, this, [this](const QDBusConnection &bus) { withBus(bus); });
}

void SingleInstance::claim(const QDBusConnection &bus) {
    if (std::exchange(m_claimed, true))
        return;
    lockDecided(takeLock());
    // A connection that is gone sends nothing, and its calls would never finish.
    if (bus.isConnected())
        withBus(bus);
    else if (m_lockHeld)
        stepBack(false);
}

void SingleInstance::lockDecided(Lock lock) {
    // Any trouble with the lock lets the program run: rather two clients than none.
    m_lockHeld = lock == Lock::Held;
    if (!m_lockHeld)
        return decide(true);
    // The running client gets this long to be reached and to answer.
    QTimer::singleShot(RaiseBound, this, [this] { stepBack(false); });
}

void SingleInstance::withBus(const QDBusConnection &bus) {
    if (m_steppedBack)
        return;
    m_bus = bus;
    if (m_lockHeld)
        activateOwner();
    else
        takeName();
}

void SingleInstance::takeName() {
    // Exported before the name is asked for, so that a start right after ours never finds the name
    // without the method behind it.
    auto *target = new ActivationTarget(this);
    connect(target, &ActivationTarget::activated, this, &SingleInstance::activationRequested);
    if (m_bus->registerObject(m_objectPath, target, QDBusConnection::ExportScriptableSlots))
        m_exported = target;
    else
        delete target;

    QDBusMessage request =
        QDBusMessage::createMethodCall(BusService, BusPath, BusInterface, QStringLiteral("RequestName"));
    request << m_busName << DoNotQueue;
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(request, NameRequestTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        m_ownsName = reply.isValid() && (reply.value() == PrimaryOwner || reply.value() == AlreadyOwner);
        if (m_ownsName)
            return;
        if (m_exported) {
            m_bus->unregisterObject(m_objectPath);
            delete std::exchange(m_exported, nullptr);
        }
        // Another program has it; this one runs all the same, as the lock says, only it cannot be raised.
        if (reply.isValid() && reply.value() == NameExists)
            Q_EMIT nameTaken();
    });
}

void SingleInstance::activateOwner() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_busName, m_objectPath, ApplicationInterface, QStringLiteral("Activate"));
    call << QVariantMap();
    // The running client holds the name; a program that is not one is not started for it.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, ActivateTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        stepBack(!call->isError());
    });
}

SingleInstance::Lock SingleInstance::takeLock() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.startsWith('/'))
        return Lock::Unusable;
    const QByteArray folder = runtime + "/brimora-client";
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return Lock::Unusable;
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return Lock::Unusable;
    const int fd =
        ::openat(folderFd, QFile::encodeName(m_lockName).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(folderFd);
    if (fd < 0)
        return Lock::Unusable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Lock::Taken;
    }
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Lock::Held : Lock::Unusable;
}

void SingleInstance::stepBack(bool answered) {
    if (std::exchange(m_steppedBack, true))
        return;
    if (!answered)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT unanswered(); }, Qt::QueuedConnection);
    decide(false);
}

void SingleInstance::decide(bool first) {
    // Queued: the caller of claim() may end the event loop from the signal, which does nothing before it runs.
    QMetaObject::invokeMethod(
        this, [this, first] { Q_EMIT decided(first); }, Qt::QueuedConnection);
}

} // namespace brimora

#include "SingleInstance.moc"
