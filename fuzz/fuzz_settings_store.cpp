// Arbitrary bytes as Settings.cfg: opening, reading every key, writing and reopening never crash or
// leak, and the reopened file holds exactly what the store meant to write.
#include "Failure.h"
#include "IniStore.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

using brimora::IniStore;

namespace {

QString settingsPath() {
    // tmpfs where there is one: every commit syncs the file to disk.
    static const QString base = QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/brimora-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/brimora-fuzz-XXXXXX");
    static const std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>(base);
    if (!dir->isValid())
        abort();
    return dir->filePath(QStringLiteral("Settings.cfg"));
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        abort();
    return file.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        abort();
}

// Section and key of every entry, taken from the store's own layout of the file.
QList<std::pair<QString, QString>> keysOf(const IniStore &store) {
    QList<std::pair<QString, QString>> keys;
    QString section;
    for (const QString &line : store.serialize().split(u'\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']'))
            section = line.sliced(1, line.size() - 2);
        else
            keys.append({section, line.left(line.indexOf(u'='))});
    }
    return keys;
}

// The store's own layout of the file, read back as plain text: sections in order, each with its entries.
struct LayoutEntry {
    QString key;
    std::optional<QString> value; // none for an entry without "="
};
struct LayoutSection {
    QString name;
    QList<LayoutEntry> entries;
};
QList<LayoutSection> layoutOf(const IniStore &store) {
    QList<LayoutSection> layout;
    for (const QString &line : store.serialize().split(u'\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            layout.append({line.sliced(1, line.size() - 2), {}});
        } else {
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0)
                layout.last().entries.append({line, std::nullopt});
            else
                layout.last().entries.append({line.left(equals), line.sliced(equals + 1)});
        }
    }
    return layout;
}

// The lookups by the store's rule, done the plain way: a linear search with QString::compare.
QString linearRead(const QList<LayoutSection> &layout, const QString &section, const QString &key,
                   const QString &defaultValue) {
    for (const LayoutSection &candidate : layout) {
        if (candidate.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (qsizetype i = candidate.entries.size() - 1; i >= 0; --i) {
            if (candidate.entries[i].key.compare(key, Qt::CaseInsensitive) == 0)
                return candidate.entries[i].value.value_or(defaultValue);
        }
        return defaultValue;
    }
    return defaultValue;
}

// The store's hashed lookups agree with the linear search: no two sections of its layout are equal by
// the compare rule, and every name, in its own letters and in other cases, reads what the search finds.
void checkLookups(const IniStore &store) {
    const QList<LayoutSection> layout = layoutOf(store);
    qsizetype entries = 0;
    for (const LayoutSection &section : layout)
        entries += section.entries.size();
    // Quadratic checks: only for the inputs of ordinary size.
    if (layout.size() > 200 || entries > 400)
        return;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        for (qsizetype j = i + 1; j < layout.size(); ++j) {
            if (layout[i].name.compare(layout[j].name, Qt::CaseInsensitive) == 0)
                abort();
        }
    }
    const QString fallback = QStringLiteral("\u0001default");
    for (const LayoutSection &section : layout) {
        for (const LayoutEntry &entry : section.entries) {
            for (const QString &name : {section.name, section.name.toUpper(), section.name.toCaseFolded()}) {
                for (const QString &key : {entry.key, entry.key.toUpper(), entry.key.toLower()}) {
                    if (store.readString(name, key, fallback) != linearRead(layout, name, key, fallback))
                        abort();
                }
            }
        }
    }
}

// Values a user name can take in the setup window, including ones that look like INI syntax.
const QStringList userNames = {QString(),
                               QStringLiteral("Jürgen"),
                               QStringLiteral("a=b"),
                               QStringLiteral("[Brimora]"),
                               QStringLiteral(";kein Kommentar"),
                               QStringLiteral("€ und \U0001F600")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString path = settingsPath();
    const QByteArray original(reinterpret_cast<const char *>(data), qsizetype(size));
    writeBytes(path, original);

    std::optional<IniStore> store;
    try {
        store.emplace(path);
    } catch (const brimora::Failure &) {
        // Not text in its encoding: the readers drop this, and nothing may have touched the file.
        if (fileBytes(path) != original)
            abort();
        return 0;
    }
    for (const auto &[section, key] : keysOf(*store)) {
        store->readString(section, key, QStringLiteral("default"));
        store->readInteger(section, key, 1);
    }
    checkLookups(*store);
    // Reading alone never writes.
    store->commit();
    if (fileBytes(path) != original)
        abort();

    const QString user = userNames.at(size % userNames.size());
    const qint32 interval = qint32(qint64(size % 100000) * 7919 - 1000);
    store->writeString(QStringLiteral("Brimora"), QStringLiteral("Benutzername"), user);
    store->writeInteger(QStringLiteral("Brimora"), QStringLiteral("UpdateIntervall"), interval);
    try {
        store->commit();
    } catch (const brimora::Failure &) {
        // A failed write keeps the old file.
        if (fileBytes(path) != original)
            abort();
        return 0;
    }

    const IniStore reopened(path);
    if (reopened.serialize() != store->serialize())
        abort();
    checkLookups(reopened);
    if (reopened.readString(QStringLiteral("brimora"), QStringLiteral("BENUTZERNAME"), QStringLiteral("x")) != user)
        abort();
    if (reopened.readInteger(QStringLiteral("Brimora"), QStringLiteral("UpdateIntervall"), interval + 1) != interval)
        abort();
    return 0;
}
