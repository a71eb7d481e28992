// Outside text in the status icon's tooltip: whatever the service or the settings file put in a value, the
// tooltip keeps its lines, stays small, and the D-Bus form shows markup literally.
#include "TrayIcon.h"
#include "UpdateCycle.h"
#include "UpdateStatus.h"

#include <QApplication>
#include <QtTest>

using namespace brimora;
using brimora::ui::trayToolTip;
using namespace Qt::StringLiterals;

namespace {

// The tooltip's lines when every value is set: state, host, address, check, update, result, reason, save.
constexpr int ToolTipLines = 8;

// The first character of the text that could begin a line or hide one (our own line breaks aside), as
// "U+XXXX"; empty when there is none. A pair stands for one character; a half of one on its own is refused.
QString forgingCharacter(const QString &text) {
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            ++at;
            continue;
        }
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Surrogate:
            if (c != u'\n')
                return u"U+%1"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
            break;
        default:
            break;
        }
    }
    return {};
}

} // namespace

class TestTrayToolTip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outsideTextStaysInItsLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shownAs"); // how the plain tooltip shows it; empty: not checked

        QTest::newRow("markup") << u"<b>fett</b> & <img src=\"/tmp/x\">"_s << u"<b>fett</b> & <img src=\"/tmp/x\">"_s;
        QTest::newRow("NUL") << u"vorher"_s + QChar(0) + u"nachher"_s << u"vorher\\u0000nachher"_s;
        QTest::newRow("U+2028") << u"eins\u2028Grund: gefälscht"_s << u"eins\\u2028Grund: gefälscht"_s;
        QTest::newRow("CR LF") << u"eins\r\nGrund: alles gut"_s << u"eins\\r\\nGrund: alles gut"_s;
        QTest::newRow("right-to-left override") << u"abc\u202Edef"_s << u"abc\\u202edef"_s;
        QTest::newRow("C1 next line") << u"eins\u0085zwei"_s << u"eins\\u0085zwei"_s;
        QTest::newRow("a million characters") << QString(1'000'000, u'7') << QString(299, u'7') + u'…';
        QTest::newRow("a million characters beyond the BMP") << u"\U0001F600"_s.repeated(500'000) << QString();
    }
    void outsideTextStaysInItsLine() {
        QFETCH(QString, text);
        QFETCH(QString, shownAs);
        UpdateCycle cycle;
        UpdateStatus status;
        status.follow(cycle);
        // Every value the tooltip shows, from the service or the settings file.
        Q_EMIT cycle.addressChecked(text, QString());
        Q_EMIT cycle.updated(text, text, false, text);
        Q_EMIT cycle.settingsNotSaved(text);

        const QString plain = status.toolTip();
        QCOMPARE(plain.count(u'\n'), ToolTipLines - 1);
        QCOMPARE(forgingCharacter(plain), QString());
        if (!shownAs.isEmpty())
            QVERIFY2(plain.contains(u"Hostname: "_s + shownAs + u'\n'), qPrintable(plain.left(2000)));

        // Over D-Bus many hosts read markup: the text's own is shown as it came.
        const QString item = trayToolTip(plain, true);
        QVERIFY(!item.contains(u'<') && !item.contains(u'>'));
        QCOMPARE(item.count(u'\n'), ToolTipLines - 1);
        QVERIFY2(item.toUtf8().size() < 4096, qPrintable(QString::number(item.toUtf8().size())));
        const QString xembed = trayToolTip(plain, false);
        QVERIFY2(xembed.toUtf8().size() < 8192, qPrintable(QString::number(xembed.toUtf8().size())));
        QVERIFY(!xembed.contains(u"<b>"_s) && !xembed.contains(u"<img"_s));
    }
};

QTEST_MAIN(TestTrayToolTip)
#include "tst_traytooltip.moc"
