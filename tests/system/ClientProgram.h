#pragma once

// The real client program as a user has it: a folder of its own, started with the environment a test gives
// it, on the offscreen platform or an X server of the test's own. Header-only, as every tests/system/tst_*.cpp
// is a test program of its own.

#include "DemoServiceProcess.h"
#include "Scrambler.h"
#include "VirtualScreen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A fresh folder that holds only the client program, its pictures and a saved setup for the given service,
// as a user would have it.
class ProgramFolder {
public:
    bool make(const QString &host, const QString &serviceAddress) {
        return make("\xEF\xBB\xBF[Brimora]\r\nBenutzername=demo\r\nPasswort=" + brimora::scramble(u"demo"_qs).toUtf8() +
                    "\r\nHostname=" + host.toUtf8() +
                    "\r\nEinstellungen=Ja\r\nUpdateIntervall=5\r\nDienstadresse=" + serviceAddress.toUtf8() + "\r\n");
    }
    // A first run: the service address and no setup.
    bool makeFirstRun(const QString &serviceAddress) {
        return make("[Brimora]\nDienstadresse=" + serviceAddress.toUtf8() + "\n");
    }
    // Without the pictures the program does not carry itself.
    bool removePictures() { return QFile::remove(m_dir.filePath(u"Brimora.rcc"_qs)); }

    QString program() const { return m_dir.filePath(u"Brimora"_qs); }

    QByteArray settingsNow() const {
        QFile file(m_dir.filePath(u"Settings.cfg"_qs));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    const QByteArray &settingsWritten() const { return m_settings; }

    QStringList entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    bool make(const QByteArray &settings) {
        if (!m_dir.isValid() || !QFile::copy(builtProgram(u"app/Brimora"_qs), program()) ||
            !QFile::copy(builtProgram(u"app/Brimora.rcc"_qs), m_dir.filePath(u"Brimora.rcc"_qs)))
            return false;
        m_settings = settings;
        QFile file(m_dir.filePath(u"Settings.cfg"_qs));
        return file.open(QIODevice::WriteOnly) && file.write(m_settings) == m_settings.size();
    }

    QTemporaryDir m_dir;
    QByteArray m_settings;
};

// lookupsHang: every lookup of a name below .hang.test never ends, as with a name server that takes
// requests and never answers. settings: further environment variables, which may replace the offscreen platform.
void start(QProcess &client, const QString &program, bool lookupsHang = false,
           const QList<std::pair<QString, QString>> &settings = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    for (const auto &[name, value] : settings)
        environment.insert(name, value);
    if (lookupsHang) {
        environment.insert(u"LD_PRELOAD"_qs, QStringLiteral(BRIMORA_HANGING_RESOLVER));
        // Under AddressSanitizer the preload comes before its runtime, which it otherwise refuses.
        const QString sanitizer = environment.value(u"ASAN_OPTIONS"_qs);
        environment.insert(u"ASAN_OPTIONS"_qs,
                           (sanitizer.isEmpty() ? QString() : sanitizer + u':') + u"verify_asan_link_order=0"_qs);
    }
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, {});
}

// The program's output, printed should the test fail before the guard goes.
auto outputOnFailure(QProcess &client) {
    return qScopeGuard([&client] {
        if (QTest::currentTestFailed())
            qWarning("%s", client.readAll().constData());
    });
}

// Sends the signal and waits for the end; how long that took in ms, or -1 when the program did not end.
qint64 msToEnd(QProcess &client, int signalNumber) {
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(client.processId()), signalNumber);
    if (client.waitForFinished(10000))
        return clock.elapsed();
    client.kill();
    client.waitForFinished(5000);
    return -1;
}

} // namespace
