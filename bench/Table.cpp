/*
 * Builds the rows of the result table and lays them out as aligned text. addRow() turns two sample
 * sets into finished cells and a verdict straight away, so later changes to the samples don't
 * reach the table. text() works on a copy of the rows, and can be called repeatedly.
 */
#include "Table.h"

namespace {

QString number(double value) {
    // Enough digits to tell small figures apart, no false precision on large ones.
    return QString::number(value, 'f', value < 10.0 ? 2 : 1);
}

QString cell(const Samples &samples, const QString &unit) {
    if (samples.empty())
        return QStringLiteral("no figure");
    return QStringLiteral("%1 %2 (%3–%4)")
        .arg(number(samples.median()), unit, number(samples.min()), number(samples.max()));
}

} // namespace

void Table::addRow(const QString &figure, const QString &unit, const Samples &client, const Samples &reference,
                   std::optional<double> ratioLimit, std::optional<double> absoluteLimit) {
    // A row with a ratio limit needs a reference median above zero; a row without one needs only
    // client values.
    const bool measured = !client.empty() && (!ratioLimit || (!reference.empty() && reference.median() > 0));
    // Zero stands for no ratio and is printed as a dash. A client median of 3.0 against a
    // reference of 2.0 gives 1.50, which still meets a limit of 1.5.
    const double ratio =
        measured && !reference.empty() && reference.median() > 0 ? client.median() / reference.median() : 0.0;
    QString target;
    bool met = false;
    if (ratioLimit) {
        target = QStringLiteral("ratio ≤ %1").arg(QString::number(*ratioLimit, 'f', 2));
        met = measured && ratio <= *ratioLimit;
    } else if (absoluteLimit) {
        target = QStringLiteral("≤ %1 %2").arg(QString::number(*absoluteLimit), unit);
        met = measured && client.median() <= *absoluteLimit;
    }
    m_rows.append({figure, cell(client, unit), cell(reference, unit),
                   ratio > 0 ? QString::number(ratio, 'f', 2) : QStringLiteral("–"), target,
                   !measured                       ? QStringLiteral("NOT MEASURED")
                   : !ratioLimit && !absoluteLimit ? QStringLiteral("for information")
                   : met                           ? QStringLiteral("met")
                                                   : QStringLiteral("MISSED")});
}

QString Table::text() const {
    QList<QStringList> rows = m_rows;
    rows.prepend({QStringLiteral("Figure"), QStringLiteral("Client, median (range)"),
                  QStringLiteral("Reference, median (range)"), QStringLiteral("Ratio"), QStringLiteral("Target"),
                  QString()});
    // One width per heading column; rows must not have more cells than the heading's six, or the
    // index below runs past the list.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row.at(column).size());
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column)
            line += row.at(column).leftJustified(widths.at(column) + 2);
        // Trimming drops the padding after the last filled cell, which in the heading row is the
        // one before the empty verdict column.
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}
