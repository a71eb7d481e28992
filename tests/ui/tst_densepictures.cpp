// On dense screens (125 to 200 %) every picture is as sharp as the same drawing made at that size: scaled
// down from a larger drawing, never up from the ordinary screen's.
#include "PictureDifference.h"
#include "WindowLook.h"

#include "Logo.h"
#include "Padlock.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

namespace {

// How sharp a picture is: the mean step between neighbouring pixels, colour and alpha alike. Scaling up
// spreads each edge over more pixels and lowers it.
double edgeEnergy(const QImage &picture) {
    const QImage a = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    qint64 sum = 0;
    for (int y = 0; y + 1 < a.height(); ++y) {
        const uchar *row = a.constScanLine(y);
        const uchar *below = a.constScanLine(y + 1);
        for (int x = 0; x + 4 < a.width() * 4; ++x)
            sum += qAbs(int(row[x + 4]) - int(row[x])) + qAbs(int(below[x]) - int(row[x]));
    }
    return double(sum) / (double(a.width()) * a.height() * 4);
}

// Sharp as the drawing made at its size, and the same picture; the check itself tells a blown-up one apart.
void verifySharp(const QImage &shown, const QImage &drawn, const QImage &before) {
    const double sharpness = edgeEnergy(shown) / edgeEnergy(drawn);
    const double beforeSharpness = edgeEnergy(before) / edgeEnergy(drawn);
    const QByteArray figures = QStringLiteral("sharpness %1 of the drawing's (blown up: %2), difference %3")
                                   .arg(sharpness)
                                   .arg(beforeSharpness)
                                   .arg(meanDifference(shown, drawn))
                                   .toUtf8();
    QVERIFY2(sharpness > 0.9 && beforeSharpness < sharpness, figures.constData());
    QVERIFY2(meanDifference(shown, drawn) < 10.0, figures.constData());
}

// What the same picture looked like before: the ordinary screen's drawing blown up.
QImage blownUp(const QImage &ordinary, QSize size) {
    return ordinary.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

class TestDensePictures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { brimora::ui::windowlook::loadArtwork(); }

    void logo_data() {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.25, 1.5, 2.0}) {
            QTest::addRow("main window, %d %%", int(ratio * 100)) << QSize(233, 81) << ratio;
            QTest::addRow("setup window, %d %%", int(ratio * 100)) << QSize(401, 97) << ratio;
        }
    }
    void logo() {
        QFETCH(QSize, box);
        QFETCH(qreal, ratio);
        const QPixmap shown = brimora::ui::windowlook::picture(QStringLiteral(":/images/logo.png"), box, ratio);
        QCOMPARE(shown.devicePixelRatio(), ratio);
        const QSize pixels = shown.size();
        QVERIFY(pixels.width() <= qRound(box.width() * ratio) && pixels.height() <= qRound(box.height() * ratio));
        const QImage drawn = artwork::renderLogo(pixels.width(), pixels.height());
        const QSize ordinary = pixels / ratio;
        verifySharp(shown.toImage(), drawn, blownUp(artwork::renderLogo(ordinary.width(), ordinary.height()), pixels));
    }

    void padlocks_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.25, 1.5, 2.0}) {
            QTest::addRow("closed, %d %%", int(ratio * 100)) << false << ratio;
            QTest::addRow("open, %d %%", int(ratio * 100)) << true << ratio;
        }
    }
    void padlocks() {
        QFETCH(bool, open);
        QFETCH(qreal, ratio);
        const QIcon icon = brimora::ui::windowlook::icon(open ? QStringLiteral(":/images/padlock-open.png")
                                                              : QStringLiteral(":/images/padlock-closed.png"));
        const QImage shown = icon.pixmap(QSize(40, 40), ratio).toImage();
        const int pixels = qRound(40 * ratio);
        QCOMPARE(shown.size(), QSize(pixels, pixels));
        const QImage drawn = artwork::renderPadlock(pixels, open);
        verifySharp(shown, drawn, blownUp(artwork::renderPadlock(40, open), shown.size()));
    }
};

int main(int argc, char *argv[]) {
    // A dense screen, as 200 % makes it: the padlocks' larger drawing is read only there.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestDensePictures test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_densepictures.moc"
