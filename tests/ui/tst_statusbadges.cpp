// The status icon's pictures: each state told apart from every other by its badge's shape and colour at
// the smallest tray size, and each glyph legible against its badge.
#include "PictureDifference.h"
#include "StatusIcon.h"
#include "WindowLook.h"

#include <QGuiApplication>
#include <QImage>
#include <QMetaEnum>
#include <QTest>

#include <cmath>

using State = brimora::UpdateStatus::State;

namespace {

QList<State> allStates() {
    const QMetaEnum states = QMetaEnum::fromType<State>();
    QList<State> all;
    for (int i = 0; i < states.keyCount(); ++i)
        all.append(State(states.value(i)));
    return all;
}

QString nameOf(State state) {
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

// Relative luminance after the usual sRGB formula.
double luminance(const QColor &colour) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Where the glyph is drawn: the badge's near-white pixels that are not its rim's, as a mask. The rim and the
// emblem around it are the same in every state; what differs between two masks is the glyph's shape.
QList<bool> glyphMask(const QImage &picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    const double diameter = std::round(size * 0.56);
    const double rim = std::max(1.0, size / 16.0);
    const QPointF centre(size - diameter / 2, size - diameter / 2);
    const double inner = diameter / 2 - rim - 0.5;
    QList<bool> mask;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QPointF at(x + 0.5, y + 0.5);
            const QPointF d = at - centre;
            if (std::hypot(d.x(), d.y()) > inner) {
                mask.append(false);
                continue;
            }
            const QRgb pixel = image.pixel(x, y);
            mask.append(qRed(pixel) > 190 && qGreen(pixel) > 190 && qBlue(pixel) > 190);
        }
    }
    return mask;
}

int differing(const QList<bool> &a, const QList<bool> &b) {
    int count = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        count += a[i] != b[i];
    return count;
}

} // namespace

class TestStatusBadges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { brimora::ui::windowlook::loadArtwork(); }

    // Every pair of states, at 16 pixels: another picture, another glyph, another colour.
    void statesApart_data() {
        QTest::addColumn<State>("one");
        QTest::addColumn<State>("other");
        const QList<State> states = allStates();
        for (qsizetype i = 0; i < states.size(); ++i) {
            for (qsizetype k = i + 1; k < states.size(); ++k)
                QTest::addRow("%s / %s", qPrintable(nameOf(states[i])), qPrintable(nameOf(states[k])))
                    << states[i] << states[k];
        }
    }
    void statesApart() {
        QFETCH(State, one);
        QFETCH(State, other);
        const QImage a = brimora::ui::statusPicture(one, 16);
        const QImage b = brimora::ui::statusPicture(other, 16);
        QCOMPARE(a.size(), QSize(16, 16));

        const double difference = meanDifference(a, b);
        QVERIFY2(difference > 4.0, qPrintable(QString::number(difference)));
        const int glyphPixels = differing(glyphMask(a), glyphMask(b));
        QVERIFY2(glyphPixels >= 4, qPrintable(QString::number(glyphPixels)));
        const QColor ca = brimora::ui::statusBadgeColour(one);
        const QColor cb = brimora::ui::statusBadgeColour(other);
        const double colourDistance = std::hypot(ca.red() - cb.red(), ca.green() - cb.green(), ca.blue() - cb.blue());
        QVERIFY2(colourDistance > 40, qPrintable(QString::number(colourDistance)));
    }

    // The white glyph stands at least 3:1 against its badge, and the badge is drawn in that colour.
    void glyphLegible_data() {
        QTest::addColumn<State>("state");
        for (const State state : allStates())
            QTest::newRow(qPrintable(nameOf(state))) << state;
    }
    void glyphLegible() {
        QFETCH(State, state);
        const QColor badge = brimora::ui::statusBadgeColour(state);
        const double ratio = contrast(Qt::white, badge);
        QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio)));

        // At 64 pixels the badge's colour covers most of its disc around the glyph.
        const QImage picture = brimora::ui::statusPicture(state, 64).convertToFormat(QImage::Format_ARGB32);
        int inBadgeColour = 0;
        for (int y = 36; y < 64; ++y) {
            for (int x = 36; x < 64; ++x)
                inBadgeColour += picture.pixel(x, y) == badge.rgb();
        }
        QVERIFY2(inBadgeColour > 150, qPrintable(QString::number(inBadgeColour)));
    }
};

QTEST_MAIN(TestStatusBadges)
#include "tst_statusbadges.moc"
