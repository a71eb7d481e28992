#pragma once

// What the setup window's tests share: the program's windows, a loopback service named in Settings.cfg,
// and the error boxes caught through their test seam.

#include "Application.h"
#include "Client.h"
#include "ErrorBox.h"
#include "FakeService.h"
#include "ServiceRequests.h"
#include "Setup.h"
#include "Startup.h"
#include "TestFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace brimora::ui;

// The scrambled form of SavedPassword.
inline const QByteArray SavedPasswordScrambled = "6A686B686C70";
inline const QString SavedPassword = QStringLiteral("geheim");

class SetupFixture {
public:
    // Verify ready() before use: a constructor cannot stop the test.
    SetupFixture() : m_listening(dir.isValid() && service.listen()) {
        useServiceAddress(dir.path(), service.baseUrl());
        service.setReply(QStringLiteral("/update.php"), "OK");
        service.setReply(QStringLiteral("/ip.php"), "203.0.113.7\n");
        brimora::service::resetCancellation(); // a test before may have ended the program
        windows = createBrimoraWindows();
        programm = windows.Programm.get();
        setup = windows.SetupForm.get();
        // The tick would show a hidden main window, and with it the start-up decision.
        programm->stopMinimiseTimer();
        ErrorBox::setTestRecorder([this](const QString &message) { boxes << message; });
    }
    ~SetupFixture() { ErrorBox::setTestRecorder({}); }

    [[nodiscard]] bool ready() const { return m_listening; }

    QString settingsPath() const { return dir.filePath(QStringLiteral("Settings.cfg")); }
    QByteArray serviceLine() const { return "Dienstadresse=" + service.baseUrl().toUtf8() + "\n"; }

    QByteArray settingsBytes() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Settings.cfg with the service address and the given lines after it.
    [[nodiscard]] bool writeSettings(const QByteArray &lines) const {
        return writeFile(settingsPath(), "\xEF\xBB\xBF[Brimora]\n" + serviceLine() + lines);
    }

    QByteArray savedSetup(const QByteArray &host, int interval) const {
        return "Benutzername=anna\nPasswort=" + SavedPasswordScrambled + "\nHostname=" + host +
               "\nEinstellungen=Ja\nUpdateIntervall=" + QByteArray::number(interval) + "\n";
    }

    // The main window started on a saved setup, as the program does; its requests are forgotten.
    [[nodiscard]] bool startWithSavedSetup(const QByteArray &host = "alpha.example", int interval = 5) {
        if (!writeSettings(savedSetup(host, interval)))
            return false;
        programm->startMinimiseTimer();
        programm->show();
        const bool minimised = QTest::qWaitFor([this] { return programm->isMinimized(); });
        service.clearRequests();
        return minimised;
    }

    template <typename T> T *control(const char *name) const {
        T *found = setup->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    void login(const QByteArray &reply) {
        service.setReply(QStringLiteral("/userhosts.php"), reply);
        QTest::mouseClick(control<QPushButton>("LoginB"), Qt::LeftButton);
    }

    QStringList requestPaths() const { return service.requestPaths(); }

    // The program's run on these windows, as main() does it, until the program ends.
    int run() {
        const int status = runWindows(static_cast<Application &>(*qApp), windows);
        // The last window's close may have queued a second quit; the next test must not receive it.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        return status;
    }

    // Runs the steps inside the setup window's modal run, once it has begun. Whatever the steps leave
    // behind, the setup window is closed afterwards, so the modal run always ends.
    void whenModal(std::function<void()> steps) {
        QTimer::singleShot(0, setup, [this, steps] {
            auto closeAnyway = qScopeGuard([this] {
                if (setup->isVisible())
                    setup->close();
            });
            [&] {
                QTRY_VERIFY(QApplication::activeModalWidget() == setup);
                steps();
            }();
        });
    }

    QTemporaryDir dir;
    FakeService service;
    const bool m_listening;
    BrimoraWindows windows;
    TProgramm *programm = nullptr;
    TSetupForm *setup = nullptr;
    QStringList boxes;
};
