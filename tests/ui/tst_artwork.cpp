// The windows show pictures drawn ready at their size (resources/pixels). They must be the same pictures
// as the PNGs they stand for: bytes left stale after a drawing changed, or read in the wrong channel
// order, would show another logo or wrong colours without anything failing.
#include "PictureDifference.h"
#include "WindowLook.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

namespace {

QImage scaledSource(const QString &resource, QSize size) {
    return QImage(resource).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Drawn at the size or scaled down from a larger drawing: edges differ by a little, never the picture.
constexpr double Tolerance = 6.0;

} // namespace

class TestArtwork : public QObject {
    Q_OBJECT

private slots:
    void labelPicturesMatchTheirSources_data() {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QSize>("box");
        QTest::newRow("main window logo") << ":/images/logo.png" << QSize(233, 81);
        QTest::newRow("setup window logo") << ":/images/logo.png" << QSize(401, 97);
        QTest::newRow("about window emblem") << ":/images/logo-512.png" << QSize(64, 64);
        QTest::newRow("box without ready picture") << ":/images/logo-512.png" << QSize(50, 50);
    }
    void labelPicturesMatchTheirSources() {
        QFETCH(QString, resource);
        QFETCH(QSize, box);
        QLabel label;
        label.resize(box);
        brimora::ui::windowlook::showPicture(&label, resource);
        const QImage shown = label.pixmap().toImage();
        const QImage expected = scaledSource(resource, box);
        QCOMPARE(shown.size(), expected.size());
        const double difference = meanDifference(shown, expected);
        QVERIFY2(difference < Tolerance, qPrintable(QString::number(difference)));
    }

    void iconsMatchTheirSources_data() {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("source"); // the same picture drawn at that size, for the package
        const QString icons = QStringLiteral(BRIMORA_TEST_DATA_DIR "/../../packaging/icons/brimora-client-%1.png");
        QTest::newRow("padlock closed") << ":/images/padlock-closed.png" << 40 << ":/images/padlock-closed.png";
        QTest::newRow("padlock open") << ":/images/padlock-open.png" << 40 << ":/images/padlock-open.png";
        QTest::newRow("window icon, small") << ":/images/app-icon.png" << 16 << icons.arg(16);
        QTest::newRow("window icon, large") << ":/images/app-icon.png" << 128 << icons.arg(128);
    }
    void iconsMatchTheirSources() {
        QFETCH(QString, resource);
        QFETCH(int, size);
        QFETCH(QString, source);
        QVERIFY(!QImage(source).isNull());
        const QIcon icon = resource.endsWith(QLatin1String("app-icon.png")) ? brimora::ui::windowlook::appIcon()
                                                                            : brimora::ui::windowlook::icon(resource);
        const QImage shown = icon.pixmap(QSize(size, size)).toImage();
        const QImage expected = scaledSource(source, QSize(size, size));
        QCOMPARE(shown.size(), expected.size());
        const double difference = meanDifference(shown, expected);
        QVERIFY2(difference < Tolerance, qPrintable(QString::number(difference)));
    }
};

QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
