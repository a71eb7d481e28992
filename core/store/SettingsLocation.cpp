#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace brimora {

namespace {
QString &storedStartPath() {
    static QString path;
    return path;
}
} // namespace

void setStartPath(const QString &argv0) {
    storedStartPath() = argv0;
}

QString startPath() {
    return storedStartPath();
}

QString settingsFilePath() {
    const QString &start = storedStartPath();
    const qsizetype slash = start.lastIndexOf(u'/');
    // Started through PATH, argument 0 names no folder; the file belongs beside the executable.
    if (slash < 0)
        return QCoreApplication::applicationDirPath() + QStringLiteral("/Settings.cfg");
    return start.left(slash + 1) + QStringLiteral("Settings.cfg");
}

bool settingsFileExists(const QString &path) {
    // isFile() follows links and is false for directories, devices and pipes.
    return QFileInfo(path).isFile();
}

} // namespace brimora
