#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Sets the immutable attribute on a file or folder for its lifetime. Unlike permission bits it stops
// writes, renames and new entries for root too, which is who runs the tests here. Setting it needs
// CAP_LINUX_IMMUTABLE and a file system that knows the attribute; isSet() tells whether it took.
class ImmutableAttribute {
public:
    explicit ImmutableAttribute(const QString &path) : m_path(QFile::encodeName(path)) { m_set = change(true); }
    // Cleared again, so the temporary folder can be removed.
    ~ImmutableAttribute() {
        if (m_set)
            change(false);
    }
    ImmutableAttribute(const ImmutableAttribute &) = delete;
    ImmutableAttribute &operator=(const ImmutableAttribute &) = delete;
    bool isSet() const { return m_set; }

private:
    bool change(bool on) {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray m_path;
    bool m_set = false;
};
