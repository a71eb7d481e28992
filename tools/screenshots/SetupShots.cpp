#include "SetupShots.h"

#include "Client.h"
#include "DemoAccount.h"
#include "Setup.h"

#include "Failure.h"
#include "Settings.h"
#include "SettingsLocation.h"

#include <QComboBox>
#include <QCoreApplication>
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

} // namespace

bool saveSetupScreenshots(const QString &folder) {
    const QString previousStartPath = brimora::startPath();
    QTemporaryDir dir;
    FakeService service;
    if (!dir.isValid() || !service.listen())
        return false;
    brimora::demo::serveDemoAccount(service);
    useServiceAddress(dir.path(), service.baseUrl());

    TProgramm programm;
    programm.stopMinimiseTimer();
    TSetupForm setup(programm.cycle());

    // Listed: logged in, a host picked, as the user sees it just before saving.
    setup.showNonModal();
    setup.findChild<QLineEdit *>(QStringLiteral("BenutzernameE"))->setText(brimora::demo::demoUser);
    setup.findChild<QLineEdit *>(QStringLiteral("PasswortE"))->setText(brimora::demo::demoPassword);
    setup.findChild<QPushButton *>(QStringLiteral("LoginB"))->click();
    setup.findChild<QComboBox *>(QStringLiteral("Hostauswahl"))->setCurrentIndex(0);
    bool saved = grabInto(setup, folder + QStringLiteral("/setup-listed.png"));

    // Locked: the saved setup, as "Einstellungen" opens it.
    setup.hide();
    try {
        brimora::writeSetup(brimora::settingsFilePath(),
                            {brimora::demo::demoUser, brimora::demo::demoPassword,
                             brimora::demo::demoHostNames().value(0), QStringLiteral("5")});
        setup.showNonModal();
        saved = grabInto(setup, folder + QStringLiteral("/setup-locked.png")) && saved;
        setup.hide();
    } catch (const brimora::Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.message()));
        saved = false;
    }

    brimora::setStartPath(previousStartPath);
    return saved;
}
