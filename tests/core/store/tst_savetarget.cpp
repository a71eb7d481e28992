// The owner-only writer writes only where the final target of Settings.cfg (after its symbolic links)
// does not exist yet or is a regular file of the saving user. Anything else is refused with a message
// naming the path; the target stays as it was and no temporary file is left, beside the link or beside
// the target. The settings save goes through it.
#include "Failure.h"
#include "OwnerOnlyFile.h"
#include "SampleSetup.h"
#include "Settings.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace brimora;
using namespace Qt::StringLiterals;

namespace {

const QByteArray oldBytes("[Brimora]\nBenutzername=alt\n");

// What a name is, without following it: the kind, owner, permissions and (for files) the content.
struct Node {
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    QByteArray content;
    bool operator==(const Node &) const = default;
};

Node nodeAt(const QString &path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    Node node{true, status.st_mode, status.st_uid, {}};
    if (S_ISREG(status.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            node.content = file.readAll();
    }
    return node;
}

char *toString(const Node &node) {
    return qstrdup(
        node.exists
            ? qPrintable(u"mode %1, owner %2, %3 bytes"_s.arg(node.mode, 0, 8).arg(node.owner).arg(node.content.size()))
            : "nothing");
}

// Every name in the folder, hidden ones included; with a prefix, only the names that start with it.
QStringList namesIn(const QString &folder, const QString &prefix = QString()) {
    const QStringList filter = prefix.isEmpty() ? QStringList() : QStringList{prefix + u'*'};
    return QDir(folder).entryList(filter, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool makeSocket(const QString &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays
    return bound;
}

} // namespace

class TestSaveTarget : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        QVERIFY(QDir().mkdir(path(u"ziel"_s)));
    }

    void saveTarget_data() {
        QTest::addColumn<QString>("kind");   // what Settings.cfg is, or where it leads
        QTest::addColumn<QString>("target"); // the final target; empty: Settings.cfg itself
        QTest::addColumn<QString>("reason"); // the refusal's reason; empty: the save goes through
        QTest::addColumn<bool>("needsRoot");

        const QString fifo = u"ziel/fifo"_s;
        const QString file = u"ziel/brimora.cfg"_s;
        // Saves that go through, as before.
        QTest::newRow("no file yet") << u"none"_s << QString() << QString() << false;
        QTest::newRow("own regular file") << u"file"_s << QString() << QString() << false;
        QTest::newRow("link to own file") << u"link-file"_s << file << QString() << false;
        QTest::newRow("dangling link") << u"link-missing"_s << u"ziel/neu.cfg"_s << QString() << false;
        QTest::newRow("chain of links to own file") << u"chain-file"_s << file << QString() << false;
        // Saves that are refused.
        QTest::newRow("link to fifo") << u"link-fifo"_s << fifo << u"ist keine gewöhnliche Datei"_s << false;
        QTest::newRow("chain of links to fifo") << u"chain-fifo"_s << fifo << u"ist keine gewöhnliche Datei"_s << false;
        QTest::newRow("fifo") << u"fifo"_s << QString() << u"ist keine gewöhnliche Datei"_s << false;
        // Run as root, a save that goes wrong would replace the device: root gets a node of its own, a
        // copy of /dev/null in the test's folder; anyone else meets /dev/null itself, which they cannot
        // replace.
        QTest::newRow("link to device node") << u"link-device"_s << (::geteuid() == 0 ? u"ziel/null"_s : u"/dev/null"_s)
                                             << u"ist keine gewöhnliche Datei"_s << false;
        QTest::newRow("link to socket") << u"link-socket"_s << u"ziel/socket"_s << u"ist keine gewöhnliche Datei"_s
                                        << false;
        QTest::newRow("directory") << u"directory"_s << QString() << u"ist ein Ordner"_s << false;
        QTest::newRow("link to directory") << u"link-directory"_s << u"ziel"_s << u"ist ein Ordner"_s << false;
        QTest::newRow("link loop") << u"loop"_s << QString()
                                   << u"ist eine Verknüpfung, die nicht zu einer Datei führt"_s << false;
        QTest::newRow("link to another user's file")
            << u"link-foreign"_s << file << u"gehört einem anderen Benutzer"_s << true;
        QTest::newRow("another user's file") << u"foreign"_s << QString() << u"gehört einem anderen Benutzer"_s << true;
    }

    void saveTarget() {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFETCH(bool, needsRoot);
        if (needsRoot && ::geteuid() != 0)
            QSKIP("Only root can make a file that belongs to another user.");

        const QString settings = path(u"Settings.cfg"_s);
        const QString fifo = path(u"ziel/fifo"_s);
        const QString file = path(u"ziel/brimora.cfg"_s);
        const uid_t otherUser = ::geteuid() == 0 ? 65534 : ::geteuid();
        if (kind == u"file" || kind == u"foreign") {
            QVERIFY(writeFile(settings, oldBytes));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        } else if (kind == u"directory") {
            QVERIFY(QDir().mkdir(settings));
        } else if (kind == u"link-file" || kind == u"link-foreign") {
            QVERIFY(writeFile(file, oldBytes));
            QVERIFY(QFile::link(u"ziel/brimora.cfg"_s, settings));
        } else if (kind == u"chain-file") {
            QVERIFY(writeFile(file, oldBytes));
            QVERIFY(QFile::link(u"brimora.cfg"_s, path(u"ziel/zwischen"_s)));
            QVERIFY(QFile::link(path(u"ziel/zwischen"_s), settings));
        } else if (kind == u"link-missing") {
            QVERIFY(QFile::link(u"ziel/neu.cfg"_s, settings));
        } else if (kind == u"link-fifo" || kind == u"chain-fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            if (kind == u"link-fifo") {
                QVERIFY(QFile::link(u"ziel/fifo"_s, settings));
            } else {
                QVERIFY(QFile::link(u"fifo"_s, path(u"ziel/zwischen"_s)));
                QVERIFY(QFile::link(u"ziel/zwischen"_s, settings));
            }
        } else if (kind == u"link-device") {
            if (!target.startsWith(u'/') &&
                ::mknod(QFile::encodeName(path(target)).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("No device node can be made here.");
            QVERIFY(QFile::link(target, settings));
        } else if (kind == u"link-socket") {
            QVERIFY(makeSocket(path(u"ziel/socket"_s)));
            QVERIFY(QFile::link(u"ziel/socket"_s, settings));
        } else if (kind == u"link-directory") {
            QVERIFY(QFile::link(u"ziel"_s, settings));
        } else if (kind == u"loop") {
            QVERIFY(QFile::link(u"Settings.cfg"_s, path(u"schleife"_s)));
            QVERIFY(QFile::link(u"schleife"_s, settings));
        } else {
            QCOMPARE(kind, u"none"_s);
        }
        if (kind == u"foreign")
            QCOMPARE(::chown(QFile::encodeName(settings).constData(), otherUser, otherUser), 0);
        if (kind == u"link-foreign")
            QCOMPARE(::chown(QFile::encodeName(file).constData(), otherUser, otherUser), 0);

        const QString finalTarget = target.isEmpty() ? settings : target.startsWith(u'/') ? target : path(target);
        const Node settingsBefore = nodeAt(settings);
        const Node targetBefore = nodeAt(finalTarget);
        const QStringList namesBefore = namesIn(m_dir.path());
        // Beside the target, a temporary file would start with the target's name (in /dev, other names
        // may come and go).
        const QString targetFolder = QFileInfo(finalTarget).path();
        const QString targetName = QFileInfo(finalTarget).fileName();
        const QStringList targetFolderBefore = namesIn(targetFolder, targetName);

        const QString failure = failureOf([&] { ownerOnlyFile::replace(settings, SampleSetupBytes); });

        if (reason.isEmpty()) {
            QVERIFY2(failure.isNull(), qPrintable(failure));
            const Node written = nodeAt(finalTarget);
            QCOMPARE(written.content, SampleSetupBytes);
            QVERIFY(S_ISREG(written.mode));
            QCOMPARE(written.mode & 07777, mode_t(0600));
            QCOMPARE(written.owner, ::geteuid());
            if (!target.isEmpty())
                QCOMPARE(nodeAt(settings), settingsBefore); // the link stays as it was
            QStringList expectedNames = namesBefore;
            if (!namesBefore.contains(u"Settings.cfg"_s)) {
                expectedNames << u"Settings.cfg"_s;
                expectedNames.sort();
            }
            QCOMPARE(namesIn(m_dir.path()), expectedNames);
            QStringList expectedTargetFolder = targetFolderBefore;
            if (!expectedTargetFolder.contains(targetName)) {
                expectedTargetFolder << targetName;
                expectedTargetFolder.sort();
            }
            QCOMPARE(namesIn(targetFolder, targetName), expectedTargetFolder);
            return;
        }

        const QString what = target.isEmpty() ? u"sie"_s : u"ihr Verknüpfungsziel "_s + finalTarget;
        QCOMPARE(failure, u"Die Einstellungsdatei %1 wird nicht überschrieben: %2 %3."_s.arg(settings, what, reason));
        QCOMPARE(nodeAt(settings), settingsBefore);
        QCOMPARE(nodeAt(finalTarget), targetBefore);
        QCOMPARE(namesIn(m_dir.path()), namesBefore);
        QCOMPARE(namesIn(targetFolder, targetName), targetFolderBefore);
    }

    // The setup's save is refused the same way, without the password in the message, and the refusal is
    // not remembered: once the target is the user's own file again, the save goes through.
    void setupSaveAfterRefusalWorks() {
        const QString settings = path(u"Settings.cfg"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        const QString failure = failureOf([&] { writeSetup(settings, SampleSetup); });
        QCOMPARE(failure, u"Die Einstellungsdatei %1 wird nicht überschrieben: sie ist keine gewöhnliche Datei."_s.arg(
                              settings));
        QVERIFY(!failure.contains(SampleSetup.password));
        QVERIFY(QFile::remove(settings));
        writeSetup(settings, SampleSetup);
        QCOMPARE(nodeAt(settings).content, SampleSetupBytes);
        QCOMPARE(nodeAt(settings).mode & 07777, mode_t(0600));
    }
};

QTEST_GUILESS_MAIN(TestSaveTarget)
#include "tst_savetarget.moc"
