#include "SetupShots.h"

#include "DemoAccount.h"
#include "SetupWindow.h"

#include "Failure.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

using namespace brimora::ui;

namespace {

bool grabInto(QWidget &window, const QString &path) {
    // Without the focus frame and the selected text of the first enabled field, the layout reads better.
    if (QWidget *focused = window.focusWidget())
        focused->clearFocus();
    QCoreApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The login answers from the event loop, which the tool does not run: it serves events until the cycle
// is done (the loopback service lives on this thread as well). The cycle's own timers wake it at least
// every few seconds, and its request deadline ends the login.
bool waitUntilIdle(const brimora::UpdateCycle &cycle) {
    const QDeadlineTimer deadline(std::chrono::seconds(90));
    while (cycle.isBusy() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return !cycle.isBusy();
}

} // namespace

bool saveSetupScreenshots(const QString &folder, const QString &suffix) {
    const QString previousStartPath = brimora::startPath();
    QTemporaryDir dir;
    FakeService service;
    if (!dir.isValid() || !service.listen())
        return false;
    brimora::demo::serveDemoAccount(service);
    useServiceAddress(dir.path(), service.baseUrl());

    brimora::UpdateCycle cycle;
    SetupWindow setup(cycle);

    // Listed: logged in, a host picked, as the user sees it just before saving.
    setup.showNonModal();
    setup.findChild<QLineEdit *>(QStringLiteral("BenutzernameE"))->setText(brimora::demo::demoUser);
    setup.findChild<QLineEdit *>(QStringLiteral("PasswortE"))->setText(brimora::demo::demoPassword);
    setup.findChild<QPushButton *>(QStringLiteral("LoginB"))->click();
    if (!waitUntilIdle(cycle)) {
        std::fprintf(stderr, "the login of the demo account did not end\n");
        brimora::setStartPath(previousStartPath);
        return false;
    }
    setup.findChild<QComboBox *>(QStringLiteral("Hostauswahl"))->setCurrentIndex(0);
    bool saved = grabInto(setup, folder + QStringLiteral("/setup-listed%1.png").arg(suffix));

    // Locked: the saved setup, as "Einstellungen" opens it.
    setup.hide();
    try {
        brimora::writeSetup(brimora::settingsFilePath(),
                            {brimora::demo::demoUser, brimora::demo::demoPassword,
                             brimora::demo::demoHostNames().value(0), QStringLiteral("5")});
        setup.showNonModal();
        saved = grabInto(setup, folder + QStringLiteral("/setup-locked%1.png").arg(suffix)) && saved;
        setup.hide();
    } catch (const brimora::Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.message()));
        saved = false;
    }

    brimora::setStartPath(previousStartPath);
    return saved;
}
