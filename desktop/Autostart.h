#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

namespace brimora {

// Starting at login, switched from the program: it runs the package's launcher as
// "brimora-client --autostart on|off", so that the desktop's autostart entry is the one the launcher makes,
// with the same checks. Whether it is on is read from the entry itself. The launcher runs on its own, bounded
// by a time-out; ending the program never waits for it.
class Autostart : public QObject {
    Q_OBJECT
public:
    // The package's launcher for a program in <prefix>/lib/brimora-client: <prefix>/bin/brimora-client; none
    // (empty) for a program anywhere else, such as a per-user install or a build folder.
    static QString packageLauncherFor(const QString &programFolder);
    // $XDG_CONFIG_HOME/autostart/brimora-client.desktop, else ~/.config/autostart/…
    static QString entryPath();

    explicit Autostart(const QString &launcher, QObject *parent = nullptr);
    ~Autostart() override;

    bool isOn() const;
    // False without the package's launcher: the entry is then made by the install (make install AUTOSTART=1).
    bool canSwitch() const { return !m_launcher.isEmpty(); }
    // What to tell a user who cannot switch it here.
    static QString withoutLauncherMessage();

    // Asks the launcher; a second call while one runs is dropped.
    void switchTo(bool on);

Q_SIGNALS:
    // The launcher has ended: on tells the entry as it is now; message is what the launcher said when it
    // failed, else empty.
    void switched(bool on, const QString &message);

private:
    QString m_launcher;
    QPointer<QProcess> m_running;
};

} // namespace brimora
