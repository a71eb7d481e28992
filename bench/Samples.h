/*
 * Collects the values of repeated runs and reduces them to median, minimum and maximum, each 0.0
 * when there are no values.
 */
#pragma once

#include <QList>

#include <algorithm>

// The figures of repeated runs; the table shows their median and range.
struct Samples {
    QList<double> values;

    void add(double value) { values.append(value); }
    bool empty() const { return values.isEmpty(); }
    qsizetype size() const { return values.size(); }
    double median() const {
        if (values.isEmpty())
            return 0.0;
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype middle = sorted.size() / 2;
        // The values 4, 1, 3, 2 sort to 1, 2, 3, 4; middle is 2, so the median is (2 + 3) / 2 =
        // 2.5.
        return sorted.size() % 2 ? sorted.at(middle) : (sorted.at(middle - 1) + sorted.at(middle)) / 2.0;
    }
    double min() const { return values.isEmpty() ? 0.0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.isEmpty() ? 0.0 : *std::max_element(values.begin(), values.end()); }
};
