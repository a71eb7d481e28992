/*
 * Prepares the folder, the loopback service and the settings file that tests start from. The
 * constructor starts the service before writing the settings, because the service line is built
 * from its base URL. Later writes go through writeSettings(), which puts the section head and that
 * line in front of the lines given.
 */
#include "ServiceFolder.h"

#include "TestFiles.h"

#include "Settings.h"
#include "SettingsLocation.h"

ServiceFolder::ServiceFolder() {
    m_ready = dir.isValid() && service.listen();
    service.setReply(QStringLiteral("/ip.php"), Address + "\n");
    service.setReply(QStringLiteral("/update.php"), "OK");
    // Runs only if the folder and the service are there; ready() reports the outcome of all three
    // steps.
    m_ready = m_ready && writeSettings({});
    brimora::setStartPath(dir.filePath(QStringLiteral("Brimora")));
}

QString ServiceFolder::settingsPath() const {
    return dir.filePath(QStringLiteral("Settings.cfg"));
}

QByteArray ServiceFolder::settingsBytes() const {
    return fileBytes(settingsPath());
}

QByteArray ServiceFolder::serviceLine() const {
    return "Dienstadresse=" + service.baseUrl().toUtf8() + "\n";
}

bool ServiceFolder::writeSettings(const QByteArray &lines) const {
    return writeFile(settingsPath(), "\xEF\xBB\xBF[Brimora]\n" + serviceLine() + lines);
}

// With the defaults this gives Benutzername, Passwort, Hostname, Einstellungen=Ja and
// UpdateIntervall=5, one per line.
QByteArray ServiceFolder::savedSetup(const QByteArray &host, int interval, const QByteArray &flag) {
    QByteArray lines = "Benutzername=anna\nPasswort=" + PasswordScrambled + "\nHostname=" + host + "\n";
    if (!flag.isEmpty())
        lines += "Einstellungen=" + flag + "\n";
    return lines + "UpdateIntervall=" + QByteArray::number(interval) + "\n";
}

bool ServiceFolder::writeSavedSetup(const QByteArray &host, int interval, const QByteArray &flag) const {
    return writeSettings(savedSetup(host, interval, flag));
}

QString configuredServiceAddress(const QString &settingsPath) {
    return brimora::readMainWindowSettings(settingsPath).serviceAddress;
}
