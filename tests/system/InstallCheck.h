#pragma once

// What the tests of the per-user installation and of the Debian package share: running the scripts and
// programs they install, reading what they wrote. Header-only: every tests/system/tst_*.cpp is a test
// program of its own.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace installcheck {

inline QString sourceFile(const QString &relativePath) {
    return QDir::cleanPath(QStringLiteral(BRIMORA_TEST_DATA_DIR "/../../") + relativePath);
}

inline QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the folder, by its path relative to it; links count as files.
inline QStringList filesBelow(const QString &folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

struct Run {
    int exitCode = -1;
    QString output;
};

inline Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The program an entry's Exec line starts, its quoting and escapes undone.
inline QString execProgramOf(const QString &entry) {
    QString value;
    for (const QString &line : entry.split(u'\n')) {
        if (line.startsWith(u"Exec="_qs))
            value = line.mid(5);
    }
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The entry's string escape first: "\\" stands for one backslash.
        if (value.at(i) == u'\\' && i + 1 < value.size() && value.at(i + 1) == u'\\')
            ++i;
        unescaped += value.at(i);
    }
    if (!unescaped.startsWith(u'"'))
        return unescaped.replace(u"%%"_qs, u"%"_qs);
    QString program;
    for (qsizetype i = 1; i < unescaped.size() && unescaped.at(i) != u'"'; ++i) {
        if (unescaped.at(i) == u'\\' && i + 1 < unescaped.size())
            ++i;
        program += unescaped.at(i);
    }
    return program.replace(u"%%"_qs, u"%"_qs);
}

} // namespace installcheck
