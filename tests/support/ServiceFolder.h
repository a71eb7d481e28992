#pragma once

#include "FakeService.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// The Dienstadresse of the settings file at the path when present and not empty, else the build's
// default: what the update cycle hands its requests.
QString configuredServiceAddress(const QString &settingsPath);

// A folder the program runs from, a loopback service named in its Settings.cfg, and a setup written
// there: what most tests of the update cycle and the windows start from.
class ServiceFolder {
public:
    // The address the service answers and the scrambled form of the password of savedSetup().
    static inline const QByteArray Address = "203.0.113.7";
    static inline const QString Password = QStringLiteral("geheim");
    static inline const QByteArray PasswordScrambled = "6A686B686C70";

    // Verify ready() before use: a constructor cannot stop the test. Points the start path into the folder
    // and answers /ip.php with Address and /update.php with "OK".
    ServiceFolder();

    [[nodiscard]] bool ready() const { return m_ready; }

    QString settingsPath() const;
    QByteArray settingsBytes() const;
    QByteArray serviceLine() const; // "Dienstadresse=…\n"

    // Settings.cfg: the service address and the given lines after it.
    [[nodiscard]] bool writeSettings(const QByteArray &lines) const;
    // The lines of a saved setup of user anna; an empty flag leaves "Einstellungen" out.
    static QByteArray savedSetup(const QByteArray &host = "home.example", int interval = 5,
                                 const QByteArray &flag = "Ja");
    [[nodiscard]] bool writeSavedSetup(const QByteArray &host = "home.example", int interval = 5,
                                       const QByteArray &flag = "Ja") const;

    QTemporaryDir dir;
    FakeService service;

private:
    bool m_ready = false;
};
