#pragma once

#include "Failure.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringConverter>

#include <optional>

namespace brimora {

// Settings.cfg past this size is refused whole: a real one holds a few hundred bytes, and a file of short
// lines takes many times its size in memory once parsed.
constexpr qint64 MaxSettingsFileBytes = 64 * 1024;

// Thrown for a settings file larger than MaxSettingsFileBytes: it is neither read nor written over, and the
// user has to hear of it, where other read failures of the readers go unsaid.
class OversizedSettingsFile : public Failure {
public:
    explicit OversizedSettingsFile(const QString &path);
};

// The INI store of Settings.cfg: loads the whole file at construction, answers reads from memory, takes
// writes into memory, and writes the file back only on commit() after at least one write.
class IniStore {
public:
    // Loads the file when one exists at the path (a directory counts as none). Throws Failure when the
    // file exists but cannot be read or is not valid text in its encoding (UTF-8 unless a UTF-16 byte order
    // mark says otherwise; any invalid sequence anywhere counts), OversizedSettingsFile when it is too large;
    // neither reads more than the limit. Each message says what to do.
    explicit IniStore(const QString &path);

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value);

    // Writes the file back through ownerOnlyFile::replace() when anything was written: atomically,
    // owner-only, through symbolic links, and only onto the user's own regular file. A read-only store
    // leaves the file untouched. Throws Failure (old file intact, no temporary file left) when the file
    // cannot or may not be written; the writes stay pending for another commit().
    void commit();

    // The file's text as commit() would write it, without the byte order mark.
    QString serialize() const;

    // Parses an integer by the store's rules; std::nullopt for any text that is no integer.
    static std::optional<qint32> parseInteger(const QString &text);

    // The lookup key of a section or key name: equal for two names exactly when
    // QString::compare(…, Qt::CaseInsensitive) finds them equal.
    static QString lookupKey(QStringView name);

private:
    struct Entry {
        QString key;
        QString value;
        bool hasValue = false;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
        // lookupKey() of each key to the index of its last entry, the one that counts; built on the first
        // lookup in the section and kept up to date from then on.
        mutable QHash<QString, qsizetype> lastEntry;
        mutable bool indexed = false;
    };
    void parse(const QString &text);
    qsizetype sectionIndex(const QString &name) const;
    qsizetype findOrAddSection(QStringView name);
    qsizetype entryIndex(qsizetype section, const QString &key) const;
    void addEntry(qsizetype section, Entry entry);

    QString m_path;
    QStringConverter::Encoding m_encoding = QStringConverter::Utf8;
    QList<Section> m_sections;
    // lookupKey() of each section name to the index of its section.
    QHash<QString, qsizetype> m_sectionIndex;
    bool m_dirty = false;
};

} // namespace brimora
