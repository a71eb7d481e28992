#include "OwnerOnlyFile.h"

#include "FileDescriptor.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimora::ownerOnlyFile {

namespace {

// A save refused because its target is not the user's own regular file. `target` is where the path's
// symbolic links lead; the message names it when it is not the path itself.
Failure refusal(const QString &path, const QString &target, const QString &reason) {
    const QString what = target == path ? QStringLiteral("sie") : QStringLiteral("ihr Verknüpfungsziel %1").arg(target);
    return Failure(QStringLiteral("Die Einstellungsdatei %1 wird nicht überschrieben: %2 %3.").arg(path, what, reason));
}

// The readers follow links the way the kernel does; so many hops end in ELOOP there.
constexpr int maxLinkHops = 40;

// Where a write through `path` lands: every symbolic link followed to what it names, up to the first
// name that is no link (or does not exist). A relative link target is joined to the link's folder as
// text, so that the kernel resolves the result exactly as it resolves the link. When the links do not
// end within maxLinkHops (a loop), the path itself is returned: a link, which the check refuses.
QByteArray finalTarget(const QByteArray &path) {
    QByteArray current = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.constData(), buffer, sizeof buffer);
        if (length <= 0 || size_t(length) >= sizeof buffer)
            return current;
        const QByteArray target(buffer, length);
        if (target.startsWith('/'))
            current = target;
        else
            current = current.left(current.lastIndexOf('/') + 1) + target;
    }
    return path;
}

// Throws unless `name` in the folder is missing or a regular file of the saving user. Looks at the name
// itself, not where it might lead, as rename() does.
void checkTarget(int folder, const QByteArray &name, const QString &path, const QString &target) {
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw writeFailure(path, qt_error_string(errno));
    }
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        return;
    QString reason;
    if (S_ISDIR(status.st_mode))
        reason = QStringLiteral("ist ein Ordner");
    else if (S_ISLNK(status.st_mode))
        reason = QStringLiteral("ist eine Verknüpfung, die nicht zu einer Datei führt");
    else if (!S_ISREG(status.st_mode))
        reason = QStringLiteral("ist keine gewöhnliche Datei");
    else
        reason = QStringLiteral("gehört einem anderen Benutzer");
    throw refusal(path, target, reason);
}

} // namespace

Failure writeFailure(const QString &path, const QString &reason) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 kann nicht geschrieben werden: %2").arg(path, reason));
}

// Checks the target before anything is created and once more right before the rename; the folder is
// held open in between, so the check and the rename see the same folder.
void replace(const QString &path, const QByteArray &bytes) {
    const QByteArray target = finalTarget(QFile::encodeName(path));
    const QString targetText = QFile::decodeName(target);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folderPath = slash < 0    ? QByteArrayLiteral(".")
                                  : slash == 0 ? QByteArrayLiteral("/")
                                               : target.left(slash);
    QByteArray name = target.mid(slash + 1);
    if (name.isEmpty())
        name = QByteArrayLiteral(".");

    const Descriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw writeFailure(path, qt_error_string(errno));
    checkTarget(folder.get(), name, path, targetText);

    // Beside the target, so that the rename stays within one file system.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = name + '.';
        for (int i = 0; i < 6; ++i)
            temporary += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        fd = ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw writeFailure(path, qt_error_string(errno));
    Descriptor file(fd);
    bool renamed = false;
    const auto removeTemporary = qScopeGuard([&] {
        if (!renamed)
            ::unlinkat(folder.get(), temporary.constData(), 0);
    });

    // The file holds a credential: owner only, whatever the umask allowed. File systems that refuse
    // this know no permissions at all, so the save goes on there.
    ::fchmod(file.get(), S_IRUSR | S_IWUSR);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.get(), data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw writeFailure(path, qt_error_string(written < 0 ? errno : ENOSPC));
        data += written;
        left -= written;
    }
    // On the disk before it replaces the old file; file systems without sync say EINVAL.
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw writeFailure(path, qt_error_string(errno));
    if (!file.close())
        throw writeFailure(path, qt_error_string(errno));

    checkTarget(folder.get(), name, path, targetText);
    if (::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0)
        throw writeFailure(path, qt_error_string(errno));
    renamed = true;
}

} // namespace brimora::ownerOnlyFile
