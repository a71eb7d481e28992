#pragma once

// What the setup window's tests share: the program's windows over a service folder, and the error boxes
// caught through their test seam.

#include "ErrorBox.h"
#include "MainWindow.h"
#include "ServiceFolder.h"
#include "SetupWindow.h"
#include "Startup.h"
#include "TestBuses.h"
#include "TestFiles.h"

#include "UpdateCycle.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>

using namespace brimora::app;
using namespace brimora::ui;

class SetupFixture : public ServiceFolder {
public:
    // Verify ready() before use. The password is kept in the secret store given, else in the file.
    explicit SetupFixture(std::unique_ptr<brimora::SecretStore> secrets = nullptr) {
        windows = createClient(brimora::testBuses(), QString(), std::move(secrets));
        main = windows.main.get();
        setup = &windows.setup->window();
        cycle = windows.cycle.get();
        // Minimised, the main window would come up, which the setup window's tests mostly do without.
        minimiseTimer()->stop();
        ErrorBox::setTestRecorder([this](const QString &message) { boxes << message; });
    }
    ~SetupFixture() {
        windows = Client();
        ErrorBox::setTestRecorder({});
        // A close of the main window inside a test's event loop may leave a quit behind for the next test.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    }

    QTimer *minimiseTimer() const { return main->findChild<QTimer *>(QStringLiteral("Minimierungstimer")); }

    // The program started on a saved setup, as main() does it: shown, updated, minimised; its requests
    // are forgotten.
    [[nodiscard]] bool startWithSavedSetup(const QByteArray &host = "alpha.example", int interval = 5) {
        if (!writeSavedSetup(host, interval))
            return false;
        QSignalSpy updated(cycle, &brimora::UpdateCycle::startupUpdated);
        minimiseTimer()->start();
        startClient(windows, brimora::testBuses());
        const bool started =
            QTest::qWaitFor([&] { return updated.size() == 1 && !cycle->isBusy() && main->isMinimized(); }, 10000);
        service.clearRequests();
        return started;
    }

    // The program started without a saved setup: the setup window is up, modal over the main window.
    [[nodiscard]] bool startFirstRun() {
        startClient(windows, brimora::testBuses());
        return QTest::qWaitFor([this] { return setup->isVisible(); });
    }

    template <typename T> T *control(const char *name) const {
        T *found = setup->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // Clicks the button and waits for the step it starts (a login, a save) to end.
    [[nodiscard]] bool clickAndWait(const char *button) {
        QSignalSpy busy(cycle, &brimora::UpdateCycle::busyChanged);
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !busy.isEmpty() && !cycle->isBusy(); }, 10000);
    }

    [[nodiscard]] bool login(const QByteArray &reply) {
        service.setReply(QStringLiteral("/userhosts.php"), reply);
        return clickAndWait("LoginB");
    }

    QStringList requestPaths() const { return service.requestPaths(); }

    // The program's event loop, as main() runs it, until the program ends; 99 when it has not ended
    // within 20 s.
    int exec() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(std::chrono::seconds(20));
        const int status = QCoreApplication::exec();
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        return status;
    }

    Client windows;
    MainWindow *main = nullptr;
    SetupWindow *setup = nullptr;
    brimora::UpdateCycle *cycle = nullptr;
    QStringList boxes;
};
