#pragma once

#include "Samples.h"

#include <QString>
#include <QStringList>

#include <optional>

// The printed table: one row per figure, the client beside its reference.
class Table {
public:
    // ratioLimit: the target is a ratio to the reference; otherwise absoluteLimit applies to the client.
    void addRow(const QString &figure, const QString &unit, const Samples &client, const Samples &reference,
                std::optional<double> ratioLimit, std::optional<double> absoluteLimit);
    QString text() const;

private:
    QList<QStringList> m_rows;
};
