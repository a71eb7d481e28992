#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

#include <sys/stat.h>

namespace brimora {

// What tells one version of a file from the next without reading it: its inode, size, modification and
// change time. Any write moves the change time, a file put in its place or a link turned elsewhere brings
// another inode.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;

    // The regular file at the path, followed through links; nullopt when there is none.
    static std::optional<FileStamp> of(const QByteArray &path) {
        struct stat status {};
        if (::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        return FileStamp{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                         nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
    }

    // False for a file changed within settleTime before now: on a file system with coarse times, a second
    // change could follow without moving either time, so what was read of it may not stay current. The file
    // system's times are wall-clock times.
    bool settled(std::chrono::milliseconds settleTime, std::chrono::system_clock::time_point now) const {
        const auto limit = now.time_since_epoch() - settleTime;
        const qint64 limitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        return modifiedNs < limitNs && changedNs < limitNs;
    }

private:
    // st_mtim and st_ctim: seconds and nanoseconds.
    static qint64 nanoseconds(const auto &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; }
};

} // namespace brimora
