// The main window's IPv6 line: shown while the update cycle plans IPv6, under the IPv4 address.

#include "Application.h"
#include "ErrorBox.h"
#include "MainWindow.h"
#include "Startup.h"
#include "TestBuses.h"
#include "TestFiles.h"

#include "AddressFamilies.h"
#include "DarkPalette.h"
#include "FakeNotificationServer.h"
#include "ServiceFolder.h"
#include "UpdateCycle.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using namespace brimora::ui;
using namespace Qt::StringLiterals;
using Kind = brimora::net::SourceChoice::Kind;

namespace {

const QString LongAddress = u"2001:db8:1234:5678:9abc:def0:1234:5678"_s;
const QSize DesignedSize(232, 223);

brimora::FamilyPlan plan(Kind kind, bool ipv4 = true) {
    brimora::FamilyPlan planned;
    planned.ipv4 = ipv4;
    planned.ipv6.kind = kind;
    if (kind != Kind::None) {
        planned.ipv6.address = u"2001:db8::5"_s;
        planned.ipv6.interfaceName = u"eth0"_s;
        planned.ipv6.reason = kind == Kind::Stable ? u"stabil, eth0"_s : u"nur temporäre Adresse, eth0"_s;
    }
    return planned;
}

// A tooltip as the user reads it.
QString readTip(const QWidget *widget) {
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText();
}

// The entries of the context menu a right click opens on the widget, with the one named triggered.
QStringList openContextMenu(QWidget *widget, const QString &choose = QString()) {
    QStringList entries;
    QTimer::singleShot(0, widget, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QString text = action->text().section(u'\t', 0, 0);
            entries << text;
            if (text == choose && action->isEnabled())
                chosen = action;
        }
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    const QPoint inside = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &event);
    QTest::qWait(20);
    return entries;
}

} // namespace

class TestMainWindowIpv6 : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<brimora::UpdateCycle> m_cycle;
    std::unique_ptr<MainWindow> m_main;

    QLabel *label(const char *name) const { return m_main->findChild<QLabel *>(QLatin1String(name)); }
    // Every text label of the window with its place, as the layout without IPv6 has them.
    QMap<QString, QRect> geometries() const {
        QMap<QString, QRect> placed;
        for (const char *name : {"Logo", "IPL", "IPAdresseL", "InfoL"})
            placed.insert(QLatin1String(name), label(name)->geometry());
        return placed;
    }
    void showMainWindow() {
        m_main->findChild<QTimer *>(u"Minimierungstimer"_s)->stop();
        m_main->show();
        m_main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
    }

private Q_SLOTS:
    void init() {
        m_cycle = std::make_unique<brimora::UpdateCycle>();
        m_main = std::make_unique<MainWindow>(*m_cycle);
    }
    void cleanup() {
        m_main.reset();
        m_cycle.reset();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // The line comes with a plan that asks IPv6, from a stable address or a temporary one, on a machine
    // with IPv4 or without; it goes with the plan, and the window is then as it was drawn.
    void lineFollowsThePlan_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ipv4");
        QTest::addColumn<QString>("source"); // the tooltip's line on where the requests come from
        QTest::newRow("stable") << int(Kind::Stable) << true << u"Quelladresse: 2001:db8::5 (stabil, eth0)"_s;
        QTest::newRow("temporary only") << int(Kind::TemporaryOnly) << true
                                        << u"Quelladresse: 2001:db8::5 (nur temporäre Adresse, eth0)"_s;
        QTest::newRow("IPv6 alone") << int(Kind::Stable) << false << u"Quelladresse: 2001:db8::5 (stabil, eth0)"_s;
    }
    void lineFollowsThePlan() {
        QFETCH(int, kind);
        QFETCH(bool, ipv4);
        QFETCH(QString, source);
        const QMap<QString, QRect> designed = geometries();
        QLabel *caption6 = label("IPv6L");
        QLabel *address6 = label("IPv6AdresseL");
        QVERIFY(caption6 && address6);
        QVERIFY(!caption6->isVisibleTo(m_main.get()));
        QVERIFY(!address6->isVisibleTo(m_main.get()));

        Q_EMIT m_cycle->familiesPlanned(plan(Kind(kind), ipv4));
        Q_EMIT m_cycle->addressShown(ipv4 ? u"203.0.113.7"_s : u"Keine IPv4-Adresse"_s);
        Q_EMIT m_cycle->ipv6AddressShown(u"2001:db8::5"_s);
        QVERIFY(caption6->isVisibleTo(m_main.get()));
        QVERIFY(address6->isVisibleTo(m_main.get()));
        QCOMPARE(label("IPL")->text(), u"IPv4-Adresse:"_s);
        QCOMPARE(caption6->text(), u"IPv6-Adresse:"_s);
        QCOMPARE(address6->text(), u"2001:db8::5"_s);
        QCOMPARE(readTip(address6), source);

        // Fixed in size, one line taller; the rows run down in order inside it, none on another, each
        // tall enough for its text.
        QCOMPARE(m_main->width(), DesignedSize.width());
        QVERIFY(m_main->height() > DesignedSize.height());
        QCOMPARE(m_main->minimumSize(), m_main->size());
        QCOMPARE(m_main->maximumSize(), m_main->size());
        QCOMPARE(label("Logo")->geometry(), designed.value(u"Logo"_s));
        int above = label("Logo")->geometry().bottom();
        for (const char *name : {"IPL", "IPAdresseL", "IPv6L", "IPv6AdresseL", "InfoL"}) {
            const QRect row = label(name)->geometry();
            QVERIFY2(row.top() > above, name);
            QVERIFY2(row.bottom() < m_main->height(), name);
            QVERIFY2(row.height() >= QFontMetrics(label(name)->font()).height(), name);
            above = row.bottom();
        }

        // Planned again alike, nothing moves; without IPv6 the window is as drawn, the line gone.
        const QSize withLine = m_main->size();
        Q_EMIT m_cycle->familiesPlanned(plan(Kind(kind), ipv4));
        QCOMPARE(m_main->size(), withLine);
        QCOMPARE(address6->text(), u"2001:db8::5"_s);
        Q_EMIT m_cycle->familiesPlanned(plan(Kind::None));
        QCOMPARE(m_main->size(), DesignedSize);
        QCOMPARE(m_main->minimumSize(), DesignedSize);
        QCOMPARE(m_main->maximumSize(), DesignedSize);
        QCOMPARE(geometries(), designed);
        QCOMPARE(label("IPL")->text(), u"Ihre aktuelle IP lautet:"_s);
        QVERIFY(!caption6->isVisibleTo(m_main.get()));
        QVERIFY(!address6->isVisibleTo(m_main.get()));
        // Back again, the line shows no address of before until the cycle tells one.
        Q_EMIT m_cycle->familiesPlanned(plan(Kind(kind), ipv4));
        QCOMPARE(address6->text(), QString());
        QCOMPARE(address6->toolTip(), QString());
    }

    // What does not fit the window's width is cut in its middle, the whole text in the tooltip; what fits
    // shows whole. Outside text shows as one line of plain text, markup and all.
    void addressShownInOneLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("whole"); // as shown when it fits
        QTest::addColumn<bool>("shortened");
        QTest::newRow("long address") << LongAddress << LongAddress << true;
        QTest::newRow("short address") << u"2001:db8::5"_s << u"2001:db8::5"_s << false;
        QTest::newRow("no connection") << u"Keine Verbindung möglich!"_s << u"Keine Verbindung möglich!"_s << false;
        QTest::newRow("markup") << u"<b>fett</b>"_s << u"<b>fett</b>"_s << false;
        QTest::newRow("long markup") << u"<img src=\"/tmp/x.png\"><a href=\"x\">Verweis</a>"_s
                                     << u"<img src=\"/tmp/x.png\"><a href=\"x\">Verweis</a>"_s << true;
        QTest::newRow("two lines") << u"2001:db8::5\nzweite"_s << u"2001:db8::5\\nzweite"_s << false;
    }
    void addressShownInOneLine() {
        QFETCH(QString, text);
        QFETCH(QString, whole);
        QFETCH(bool, shortened);
        Q_EMIT m_cycle->familiesPlanned(plan(Kind::Stable));
        QLabel *address = label("IPv6AdresseL");
        Q_EMIT m_cycle->ipv6AddressShown(text);

        QCOMPARE(address->textFormat(), Qt::PlainText);
        const QFontMetrics metrics(address->font());
        QVERIFY(metrics.horizontalAdvance(address->text()) <= m_main->width());
        QVERIFY(!address->text().contains(u'\n'));
        const QString tip = readTip(address);
        QVERIFY2(tip.endsWith(u"Quelladresse: 2001:db8::5 (stabil, eth0)"_s), qPrintable(tip));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(address);
        QCOMPARE(face->text(QAccessible::Value), whole);
        QAccessibleTextInterface *textFace = face->textInterface();
        QVERIFY(textFace);
        QCOMPARE(textFace->text(0, textFace->characterCount()), whole);
        if (!shortened) {
            QCOMPARE(address->text(), whole);
            QVERIFY(!tip.contains(u'\n'));
            return;
        }
        // Cut in the middle: its start and end stand on either side of "…".
        const QString shown = address->text();
        QVERIFY2(shown.size() < whole.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
        const QStringList sides = shown.split(QChar(0x2026));
        QCOMPARE(sides.size(), 2);
        QVERIFY(!sides[0].isEmpty() && !sides[1].isEmpty());
        QVERIFY(whole.startsWith(sides[0]));
        QVERIFY(whole.endsWith(sides[1]));
        QCOMPARE(tip.section(u'\n', 0, 0), whole);
        // A shorter text afterwards shows whole again, without the longer one's tooltip.
        Q_EMIT m_cycle->ipv6AddressShown(u"2001:db8::5"_s);
        QCOMPARE(address->text(), u"2001:db8::5"_s);
        QCOMPARE(readTip(address), u"Quelladresse: 2001:db8::5 (stabil, eth0)"_s);
        QCOMPARE(face->text(QAccessible::Value), u"2001:db8::5"_s);
    }

    // The texts the IPv4 line shows today fit as they are, in either layout; only what would run past the
    // window's edges is cut.
    void ipv4TextsShowWhole_data() {
        QTest::addColumn<bool>("withIpv6");
        QTest::addColumn<QString>("text");
        for (const bool withIpv6 : {false, true}) {
            const char *layout = withIpv6 ? "with IPv6" : "without IPv6";
            for (const QString &text : {u"255.255.255.255"_s, u"Keine Verbindung möglich!"_s,
                                        u"Keine gültige Antwort!"_s, u"Keine IPv4-Adresse"_s})
                QTest::addRow("%s: %s", layout, qPrintable(text)) << withIpv6 << text;
        }
    }
    void ipv4TextsShowWhole() {
        QFETCH(bool, withIpv6);
        QFETCH(QString, text);
        if (withIpv6)
            Q_EMIT m_cycle->familiesPlanned(plan(Kind::Stable));
        Q_EMIT m_cycle->addressShown(text);
        QCOMPARE(label("IPAdresseL")->text(), text);
        QCOMPARE(label("IPAdresseL")->toolTip(), QString());
    }

    // Both addresses are reached by Tab, selected by keyboard and copied whole, even where one shows cut
    // short; the context menu copies the whole address too.
    void addressesCopiedWhole_data() {
        QTest::addColumn<QString>("ipv6");
        QTest::newRow("short") << u"2001:db8::5"_s;
        QTest::newRow("long") << LongAddress;
    }
    void addressesCopiedWhole() {
        QFETCH(QString, ipv6);
        Q_EMIT m_cycle->familiesPlanned(plan(Kind::Stable));
        Q_EMIT m_cycle->addressShown(u"203.0.113.7"_s);
        Q_EMIT m_cycle->ipv6AddressShown(ipv6);
        showMainWindow();
        QLabel *address4 = label("IPAdresseL");
        QLabel *address6 = label("IPv6AdresseL");
        for (QLabel *address : {address4, address6}) {
            QCOMPARE(address->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            QCOMPARE(address->textFormat(), Qt::PlainText);
        }

        QCOMPARE(QApplication::focusWidget(), m_main.get());
        QTest::keyClick(m_main.get(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), address4);
        QTest::keyClick(address4, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), address6);

        QGuiApplication::clipboard()->clear();
        QTest::keyClick(address6, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(address6, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), ipv6);

        // With nothing selected there is nothing to copy, whether the address shows whole or not.
        address6->setSelection(0, 0);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(address6, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());

        const QStringList entries = openContextMenu(address6, u"Alles auswählen"_s);
        QCOMPARE(entries, (QStringList{u"&Kopieren"_s, u"Alles auswählen"_s}));
        QVERIFY(address6->hasSelectedText());
        openContextMenu(address6, u"&Kopieren"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), ipv6);
    }

    // Screen readers hear which family an address belongs to while there are two; the IPv6 address is tied
    // to its caption. Without IPv6 the one address keeps its name.
    void accessibleNames() {
        QLabel *address4 = label("IPAdresseL");
        QLabel *address6 = label("IPv6AdresseL");
        const auto nameOf = [](QLabel *label) {
            return QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        };
        QCOMPARE(nameOf(address4), u"IP-Adresse"_s);

        Q_EMIT m_cycle->familiesPlanned(plan(Kind::Stable));
        Q_EMIT m_cycle->ipv6AddressShown(u"2001:db8::5"_s);
        QCOMPARE(nameOf(address4), u"IPv4-Adresse"_s);
        QCOMPARE(nameOf(address6), u"IPv6-Adresse"_s);
        QAccessibleInterface *face6 = QAccessible::queryAccessibleInterface(address6);
        QCOMPARE(face6->role(), QAccessible::StaticText);
        QCOMPARE(face6->text(QAccessible::Description), u"Ihre aktuelle IPv6-Adresse"_s);
        QCOMPARE(face6->text(QAccessible::Value), u"2001:db8::5"_s);
        bool labelled = false;
        for (const auto &[other, relation] : face6->relations(QAccessible::Label))
            labelled = labelled || other->text(QAccessible::Name) == u"IPv6-Adresse:"_s;
        QVERIFY(labelled);

        Q_EMIT m_cycle->familiesPlanned(plan(Kind::None));
        QCOMPARE(nameOf(address4), u"IP-Adresse"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(address4)->text(QAccessible::Description),
                 u"Ihre aktuelle IP-Adresse"_s);
    }

    // The real cycle on a machine with both families: the service, named by a name, answers over either
    // loopback; the window shows both addresses and grows for the second, the long one cut short.
    void bothFamiliesFromTheCycle() {
        ServiceFolder folder;
        QVERIFY(folder.ready());
        FakeService service6;
        if (!service6.listenAt(QHostAddress::LocalHostIPv6, FakeService::Transport::Http, folder.service.port()))
            QSKIP("no IPv6 loopback here");
        service6.setReply(u"/ip.php"_s, LongAddress.toUtf8() + "\n");
        service6.setReply(u"/update.php"_s, "OK");
        const QByteArray serviceLine = "Dienstadresse=http://localhost:" + QByteArray::number(folder.service.port());
        QVERIFY(writeFile(folder.settingsPath(),
                          "\xEF\xBB\xBF[Brimora]\n" + serviceLine + "\n" + ServiceFolder::savedSetup()));
        brimora::FakeNotificationServer notifications;
        QVERIFY(notifications.isRegistered());
        QStringList boxes;
        ErrorBox::setTestRecorder([&](const QString &message) { boxes << message; });
        const auto recorderGone = qScopeGuard([] { ErrorBox::setTestRecorder({}); });
        m_main.reset();
        m_cycle.reset();
        const auto planner = [] {
            brimora::FamilyPlan both = plan(Kind::Stable);
            both.ipv6.address = u"::1"_s;
            both.ipv6.interfaceName = u"lo"_s;
            both.ipv6.reason = u"stabil, lo"_s;
            return both;
        };
        brimora::app::Client client =
            brimora::app::createClient(brimora::testBuses(), {}, nullptr, std::nullopt, planner);
        brimora::app::startClient(client, brimora::testBuses());
        const auto shown = [&](const char *name) {
            return client.main->findChild<QLabel *>(QLatin1String(name));
        };

        QTRY_COMPARE(shown("InfoL")->text(), u"IP-Update erfolgreich"_s);
        QTRY_VERIFY(!client.cycle->isBusy());
        QCOMPARE(service6.count(u"/update.php"_s), 1);
        QCOMPARE(folder.service.count(u"/update.php"_s), 1);
        QCOMPARE(shown("IPAdresseL")->text(), QString::fromLatin1(ServiceFolder::Address));
        QVERIFY(shown("IPv6AdresseL")->isVisibleTo(client.main.get()));
        QVERIFY(shown("IPv6AdresseL")->text().contains(QChar(0x2026)));
        QCOMPARE(readTip(shown("IPv6AdresseL")), LongAddress + u"\nQuelladresse: ::1 (stabil, lo)"_s);
        QVERIFY(client.main->height() > DesignedSize.height());
        QVERIFY(boxes.isEmpty());
        client = brimora::app::Client();
        QVERIFY(queuedWorkDone());
    }

    // White with black text whatever the theme, the IPv6 line too; a long address drawn inside the window.
    void drawnInEitherTheme_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void drawnInEitherTheme() {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        m_main.reset();
        m_main = std::make_unique<MainWindow>(*m_cycle);
        Q_EMIT m_cycle->familiesPlanned(plan(Kind::Stable));
        Q_EMIT m_cycle->ipv6AddressShown(LongAddress);
        for (const char *name : {"IPv6L", "IPv6AdresseL"})
            QCOMPARE(label(name)->palette().color(QPalette::WindowText), QColor(Qt::black));
        const QImage picture = m_main->grab().toImage();
        QCOMPARE(picture.size(), m_main->size() * picture.devicePixelRatio());
        QCOMPARE(picture.pixelColor(picture.width() - 2, picture.height() - 2), QColor(Qt::white));
        // The address's ink stays off the window's side edges, at any scale.
        const qreal ratio = picture.devicePixelRatio();
        const QRect row = label("IPv6AdresseL")->geometry().intersected(m_main->rect());
        for (int y = qCeil(row.top() * ratio); y < qFloor((row.bottom() + 1) * ratio); ++y) {
            for (const int x : {0, 1, picture.width() - 2, picture.width() - 1})
                QCOMPARE(picture.pixelColor(x, y), QColor(Qt::white));
        }
    }
};

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestMainWindowIpv6 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_ipv6.moc"
