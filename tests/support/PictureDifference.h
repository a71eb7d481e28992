#pragma once

#include <QImage>
#include <QtGlobal>

// Mean difference per channel (0..255) between two pictures of the same size, colour and alpha alike;
// 255 for pictures of different sizes.
inline double meanDifference(const QImage &shown, const QImage &expected) {
    const QImage a = shown.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (a.size() != b.size())
        return 255.0;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *left = a.constScanLine(y);
        const uchar *right = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x)
            sum += qAbs(int(left[x]) - int(right[x]));
    }
    return double(sum) / (double(a.width()) * a.height() * 4);
}
