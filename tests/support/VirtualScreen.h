#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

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

private:
    QProcess m_server;
    QString m_display;
};
