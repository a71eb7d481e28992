#pragma once

#include "Settings.h"

#include <QByteArray>

// One setup as the setup window saves it, and the exact bytes the save writes for it into a new file.
inline const brimora::SetupToSave SampleSetup{QStringLiteral("Jürgen"), QStringLiteral("geheim"),
                                              QStringLiteral("haus.example.org"), QStringLiteral("15")};

inline const QByteArray SampleSetupBytes("\xEF\xBB\xBF[Brimora]\n"
                                         "Benutzername=J\xC3\xBCrgen\n"
                                         "Passwort=6A686B686C70\n"
                                         "Hostname=haus.example.org\n"
                                         "Einstellungen=Ja\n"
                                         "UpdateIntervall=15\n"
                                         "\n");
