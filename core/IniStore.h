#pragma once

#include <QList>
#include <QString>
#include <QStringConverter>

#include <optional>

namespace brimora {

// The INI store of Settings.cfg: loads the whole file at construction, answers reads from memory, takes
// writes into memory, and writes the file back only on commit() after at least one write.
class IniStore {
public:
    // Loads the file when one exists at the path (a directory counts as none). Throws Failure when the
    // file exists but cannot be read or is not valid text in its encoding.
    explicit IniStore(const QString &path);

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value);

    // Writes the file back atomically with owner-only permissions when anything was written; a read-only
    // store leaves the file untouched. A symbolic link stays a link and its target gets the content.
    // Throws Failure (old file intact) when the file cannot be written.
    void commit();

    // The file's text as commit() would write it, without the byte order mark.
    QString serialize() const;

    // Parses an integer by the store's rules; std::nullopt for any text that is no integer.
    static std::optional<qint32> parseInteger(const QString &text);

private:
    struct Entry {
        QString key;
        QString value;
        bool hasValue = false;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };
    void parse(const QString &text);
    qsizetype sectionIndex(const QString &name) const;
    static qsizetype entryIndex(const Section &section, const QString &key);

    QString m_path;
    QStringConverter::Encoding m_encoding = QStringConverter::Utf8;
    QList<Section> m_sections;
    bool m_dirty = false;
};

} // namespace brimora
