#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <optional>

// An X server of the test's own (Xvfb), for what only a real window system brings: the toolkit's own uses of
// the session bus come with the xcb platform's windows (the global menu check, accessibility).
class VirtualScreen {
public:
    bool start() {
        m_server.setProgram(u"Xvfb"_qs);
        // The server picks a free display and tells its number on standard output.
        m_server.setArguments(
            {u"-displayfd"_qs, u"1"_qs, u"-nolisten"_qs, u"tcp"_qs, u"-screen"_qs, u"0"_qs, u"800x600x24"_qs});
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return false;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_display = u":"_qs + QString::fromLatin1(number);
        // Told once it listens; its socket is the proof a client needs.
        return QTest::qWaitFor(
            [&number] { return QFile::exists(u"/tmp/.X11-unix/X"_qs + QString::fromLatin1(number)); });
    }
    ~VirtualScreen() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    const QString &display() const { return m_display; }

    // xdotool on this screen: its output, or nothing when it failed.
    std::optional<QByteArray> xdotool(const QStringList &arguments) const {
        const std::optional<QByteArray> output = run(u"xdotool"_qs, arguments);
        return output ? std::optional<QByteArray>(output->trimmed()) : std::nullopt;
    }

    // True when the first window (as xdotool names it) is stacked above the second.
    bool above(const QByteArray &upper, const QByteArray &lower) const {
        // xwininfo lists the top-level windows top first.
        QList<qulonglong> windows;
        const QRegularExpression child(u"^\\s+0x([0-9a-f]+) "_qs);
        for (const QByteArray &line :
             run(u"xwininfo"_qs, {u"-root"_qs, u"-children"_qs}).value_or(QByteArray()).split('\n')) {
            const QRegularExpressionMatch match = child.match(QString::fromLatin1(line));
            if (match.hasMatch())
                windows << match.captured(1).toULongLong(nullptr, 16);
        }
        const qsizetype upperAt = windows.indexOf(upper.toULongLong());
        const qsizetype lowerAt = windows.indexOf(lower.toULongLong());
        return upperAt >= 0 && lowerAt >= 0 && upperAt < lowerAt;
    }

private:
    std::optional<QByteArray> run(const QString &tool, const QStringList &arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_qs, m_display);
        process.setProcessEnvironment(environment);
        process.start(QStandardPaths::findExecutable(tool), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    QProcess m_server;
    QString m_display;
};
