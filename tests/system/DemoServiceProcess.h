#pragma once

// The demo service program, started by a test and ended with it. Header-only: every tests/system/tst_*.cpp
// is a test program of its own.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

inline QString builtProgram(const QString &relativePath) {
    return qEnvironmentVariable("BRIMORA_BINARY_DIR") + u'/' + relativePath;
}

class DemoServiceProcess {
public:
    DemoServiceProcess() { m_process.setProcessChannelMode(QProcess::MergedChannels); }
    ~DemoServiceProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    static QString programPath() { return builtProgram(QStringLiteral("tools/demo-service/brimora-demo-service")); }

    // Starts the program and waits for its first line, the base address; false when none comes.
    bool start(const QStringList &arguments = {}) {
        m_process.start(programPath(), arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_output.contains('\n') && m_process.waitForReadyRead(10000))
            m_output += m_process.readAll();
        m_output += m_process.readAll();
        return baseUrl().startsWith(QStringLiteral("http://127.0.0.1:"));
    }

    QString baseUrl() const { return QString::fromUtf8(m_output.left(m_output.indexOf('\n'))); }

    // Everything the program wrote so far, standard output and error together.
    QByteArray output() {
        m_output += m_process.readAll();
        return m_output;
    }

    // The complete lines of the request log so far, one per request.
    QStringList logLines() {
        const QByteArray text = output();
        QStringList lines = QString::fromUtf8(text.left(text.lastIndexOf('\n'))).split(u'\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            lines.removeFirst(); // the base address
        return lines;
    }

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};
