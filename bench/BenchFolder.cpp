/*
 * Prepares a folder from which a program can run with settings of its own: the program is copied
 * in, a setup is written beside it, and the service address is then stored in the same settings
 * file. The steps depend on each other, so the first one that fails ends the work with an empty
 * path and its reason in *error.
 */
#include "BenchFolder.h"

#include "Failure.h"
#include "IniStore.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString prepareBenchFolder(const QString &folder, const QString &program, const QString &serviceBase, QString *error) {
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return {};
    }
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(copy);
    if (!QFile::copy(program, copy)) {
        *error = QStringLiteral("cannot copy %1 into %2").arg(program, folder);
        return {};
    }
    try {
        const QString settings = folder + QStringLiteral("/Settings.cfg");
        // The shortest interval the settings allow: one tick a minute.
        brimora::writeSetup(settings,
                            brimora::SetupToSave{QStringLiteral("bench"), QStringLiteral("bench-geheim"),
                                                 QStringLiteral("bench.brimora.example"), QStringLiteral("1")});
        brimora::IniStore store(settings);
        store.writeString(brimora::settings::Section, brimora::settings::ServiceKey, serviceBase);
        store.commit();
    } catch (const brimora::Failure &failure) {
        *error = failure.message();
        return {};
    }
    return copy;
}
