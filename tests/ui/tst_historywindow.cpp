/*
 * Tests the window that lists the update history, from what it shows to how its rows are copied,
 * reloaded, closed and read out. Each test gets a fresh history file in a temporary directory,
 * appends entries to it, and then works a real window built on that same history. The helpers find
 * child widgets by object name and read the table back as joined strings, so a comparison covers
 * text, column order and row order at once. Keyboard and clipboard checks need the window active
 * first, which is why the tests go through show() before sending input.
 */
#include "Application.h"
#include "HistoryWindow.h"
#include "UpdateHistory.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include <memory>

using brimora::UpdateHistory;
using brimora::ui::HistoryWindow;
using namespace Qt::StringLiterals;

namespace {

// A fixed day keeps the expected time texts constant: second 3 is shown as "01.03.2025 12:00:03".
const QDate Day(2025, 3, 1);

QTreeWidget *table(HistoryWindow &window) {
    return window.findChild<QTreeWidget *>(u"entries"_s);
}

// The rows as shown, "Zeit|Hostname|IP-Adresse|Ergebnis", top first.
QStringList rows(HistoryWindow &window) {
    // Empty cells keep their separators, so a row without an address reads "time|host||result" and
    // a missing cell cannot go unnoticed.
    QStringList shown;
    QTreeWidget *view = table(window);
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = view->topLevelItem(i);
        QStringList cells;
        for (int column = 0; column < view->columnCount(); ++column)
            cells << item->text(column);
        shown << cells.join(u'|');
    }
    return shown;
}

// Asks the accessibility interface, not the widget's property, so a name derived from a button's
// text counts too. Without an interface the result is empty and the caller's comparison fails.
QString accessibleName(QWidget *widget) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// What the platform sends for the menu key (to the view with the focus) or a right click (to the viewport).
void requestMenu(QWidget *receiver, QContextMenuEvent::Reason reason, QPoint pos) {
    // The event lives on the stack, so it must be sent, not posted. sendEvent() returns after the
    // handler does: a menu run in a blocking loop there would hold up the test before it could
    // press a key.
    QContextMenuEvent event(reason, pos, receiver->mapToGlobal(pos));
    QApplication::sendEvent(receiver, &event);
}

// Null when no popup is open or the popup is not a menu, so callers can poll it both for opening
// and for closing.
QMenu *openMenu() {
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private:
    // The directory must outlive the history whose file lies in it: it is declared first, and
    // cleanup() resets it last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UpdateHistory> m_history;

    // The second (0 to 59) is the only part of the time that varies. The tests pass rising values,
    // so append order and time order agree.
    void add(int second, const QString &host, const QString &address, const QString &result) {
        m_history->append({QDateTime(Day, QTime(12, 0, second)), host, address, result});
    }
    // Three entries, the newest last.
    void addThree() {
        add(1, u"home.example"_s, u"203.0.113.7"_s, u"Adresse erkannt"_s);
        add(2, u"home.example"_s, u"203.0.113.7"_s, u"IP-Update erfolgreich"_s);
        add(3, u"home.example"_s, u"198.51.100.1"_s, u"Adresse erkannt"_s);
    }
    // False when the window does not become active in time. Callers must check it, because key
    // presses and focus checks would otherwise fail for unrelated reasons.
    [[nodiscard]] bool show(HistoryWindow &window) {
        window.showNonModal();
        return QTest::qWaitForWindowActive(&window);
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The subfolder is not created here, so the first append starts without a folder for its
        // file.
        m_history = std::make_unique<UpdateHistory>(m_dir->filePath(u"brimora-client/history"_s));
    }
    void cleanup() {
        m_history.reset();
        m_dir.reset();
    }

    void listsNewestFirst() {
        addThree();
        HistoryWindow window(*m_history);
        QVERIFY(show(window));

        QCOMPARE(window.windowTitle(), u"Verlauf – Brimora-Client"_s);
        QVERIFY(!window.isModal());
        QCOMPARE(window.size(), QSize(640, 360));
        QTreeWidget *view = table(window);
        const QTreeWidgetItem *header = view->headerItem();
        QCOMPARE(QStringList({header->text(0), header->text(1), header->text(2), header->text(3)}),
                 QStringList({"Zeit", "Hostname", "IP-Adresse", "Ergebnis"}));
        QCOMPARE(rows(window), QStringList({"01.03.2025 12:00:03|home.example|198.51.100.1|Adresse erkannt",
                                            "01.03.2025 12:00:02|home.example|203.0.113.7|IP-Update erfolgreich",
                                            "01.03.2025 12:00:01|home.example|203.0.113.7|Adresse erkannt"}));
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        // Resizable, down to a size that still shows a few rows.
        QVERIFY(window.minimumSize() != window.maximumSize());
    }

    void placeholderWhenEmpty() {
        HistoryWindow window(*m_history);
        QVERIFY(show(window));

        // The placeholder text stands in the first column; the three bars come from the three
        // empty cells after it.
        QCOMPARE(rows(window), QStringList{"Noch keine Einträge|||"});
        const QTreeWidgetItem *placeholder = table(window)->topLevelItem(0);
        QVERIFY(!(placeholder->flags() & Qt::ItemIsSelectable));
        QVERIFY(placeholder->isFirstColumnSpanned());

        // There is no wait between appending and reading, so the shown window has to replace the
        // placeholder before append() returns.
        add(1, u"home.example"_s, u"203.0.113.7"_s, u"Adresse erkannt"_s);
        QCOMPARE(rows(window), QStringList{"01.03.2025 12:00:01|home.example|203.0.113.7|Adresse erkannt"});
    }

    // Outside text is shown as it is, never as markup, and on the row's one line.
    void plainText() {
        // The slash in the end tag splits this into two folder levels, "<b>Ordner<" and "b>". The
        // path still holds markup that a rich-text label would swallow.
        const QString folder = m_dir->filePath(u"<b>Ordner</b>"_s);
        m_history = std::make_unique<UpdateHistory>(folder + u"/history"_s);
        add(1, u"<i>home</i>.example"_s, u"203.0.113.7"_s, u"<b>fett</b> &amp; <img src=\"x\">"_s);
        // The line break and the tab must each turn into one space, and the null address into an
        // empty cell.
        add(2, u"home.example"_s, QString(), u"Zeile 1\nZeile 2\tmit Tab"_s);
        HistoryWindow window(*m_history);
        QVERIFY(show(window));

        QCOMPARE(rows(window), QStringList({"01.03.2025 12:00:02|home.example||Zeile 1 Zeile 2 mit Tab",
                                            "01.03.2025 12:00:01|<i>home</i>.example|203.0.113.7|<b>fett</b> "
                                            "&amp; <img src=\"x\">"}));
        auto *location = window.findChild<QLabel *>(u"location"_s);
        QCOMPARE(location->text(), u"Gespeichert in: "_s + folder + u"/history"_s);
        QCOMPARE(location->textFormat(), Qt::PlainText);
        QVERIFY(location->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(location->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }

    void copyAddress_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Ctrl+C") << u"keys"_s;
        QTest::newRow("context menu by the menu key") << u"menu key"_s;
        QTest::newRow("context menu by the mouse") << u"mouse"_s;
    }
    // A text longer than its column shows whole on hovering its cell, as the text it is, markup included.
    void longTextWholeInItsTooltip() {
        const QString result = u"<b>Fehler</b> & "_s + QString(300, u'x');
        const QString host = u"ein.sehr.langer.hostname."_s.repeated(8) + u"example"_s;
        add(1, host, u"203.0.113.7"_s, result);
        HistoryWindow window(*m_history);
        QVERIFY(show(window));
        const QTreeWidgetItem *row = table(window)->topLevelItem(0);
        // Makes sure the case is real: the whole row is narrower than the result text, so its
        // column must be too.
        QVERIFY(table(window)->visualItemRect(row).width() < window.fontMetrics().horizontalAdvance(result));
        for (const auto &[column, text] : {std::pair{1, host}, std::pair{3, result}}) {
            QTextDocument shown;
            // Reads the tooltip as rich text and turns it back into plain text. Unescaped, "<b>"
            // would be taken as a tag and be missing from the comparison.
            shown.setHtml(row->toolTip(column));
            QCOMPARE(shown.toPlainText(), text);
        }
    }

    void copyAddress() {
        QFETCH(QString, way);
        addThree();
        HistoryWindow window(*m_history);
        QVERIFY(show(window));
        QTreeWidget *view = table(window);
        // The clipboard outlives a data row, and all three rows copy the same address. A known
        // other text keeps an earlier copy from passing for this one.
        QGuiApplication::clipboard()->setText(u"vorher"_s);
        QTRY_COMPARE(QApplication::focusWidget(), view);
        // The oldest row, two down from the newest.
        const QTreeWidgetItem *row = view->topLevelItem(2);

        if (way == u"keys") {
            // Row 0 has to be current already: the first press goes to row 1, the second to row 2.
            QTest::keyClick(view, Qt::Key_Down);
            QTest::keyClick(view, Qt::Key_Down);
            QCOMPARE(view->currentItem(), row);
            QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        } else {
            if (way == u"menu key") {
                QTest::keyClick(view, Qt::Key_Down);
                QTest::keyClick(view, Qt::Key_Down);
                // The position is the view's centre, not the row's, so the address has to come
                // from the current row.
                requestMenu(view, QContextMenuEvent::Keyboard, view->rect().center());
            } else {
                // visualItemRect() is in viewport coordinates, hence the receiver. No mouse press
                // is sent, so handling the request itself must make the row current, as checked at
                // the end.
                requestMenu(view->viewport(), QContextMenuEvent::Mouse, view->visualItemRect(row).center());
            }
            QTRY_VERIFY(openMenu());
            QMenu *menu = openMenu();
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions()[0]->text(), u"IP-Adresse kopieren"_s);
            QVERIFY(menu->actions()[0]->isEnabled());
            // Down highlights the single entry and Return triggers it.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            QTRY_VERIFY(!openMenu());
        }

        QCOMPARE(view->currentItem(), row);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"203.0.113.7"_s);
    }

    // Where there is no address, nothing is copied, not even another cell's text.
    void nothingToCopy_data() {
        QTest::addColumn<bool>("empty");
        QTest::newRow("placeholder") << true;
        QTest::newRow("row without an address") << false;
    }
    void nothingToCopy() {
        QFETCH(bool, empty);
        if (!empty)
            add(1, u"home.example"_s, QString(), u"Keine Verbindung: Zeitüberschreitung"_s);
        HistoryWindow window(*m_history);
        QVERIFY(show(window));
        QTreeWidget *view = table(window);
        QGuiApplication::clipboard()->setText(u"vorher"_s);
        QTRY_COMPARE(QApplication::focusWidget(), view);
        view->setCurrentItem(view->topLevelItem(0));

        // Qt's item views copy the current cell's text on Ctrl+C by themselves, so an unchanged
        // clipboard shows that this default did not get through.
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"vorher"_s);

        requestMenu(view, QContextMenuEvent::Keyboard, view->rect().center());
        QTRY_VERIFY(openMenu());
        QVERIFY(!openMenu()->actions()[0]->isEnabled());
        // Escape also closes the history window, so it must reach the menu alone; the window has
        // to be still visible afterwards.
        QTest::keyClick(openMenu(), Qt::Key_Escape);
        QTRY_VERIFY(!openMenu());
        QVERIFY(window.isVisible());
    }

    void reloads() {
        add(1, u"home.example"_s, u"203.0.113.7"_s, u"Adresse erkannt"_s);
        HistoryWindow window(*m_history);
        QVERIFY(show(window));
        QTreeWidget *view = table(window);
        view->setCurrentItem(view->topLevelItem(0));

        // While shown, on every new line; the row the user is on stays current.
        add(2, u"home.example"_s, u"203.0.113.7"_s, u"IP-Update erfolgreich"_s);
        // The new entry goes in on top, which moves the current row from index 0 to index 1.
        QCOMPARE(view->topLevelItemCount(), 2);
        QCOMPARE(view->topLevelItem(0)->text(3), u"IP-Update erfolgreich"_s);
        QCOMPARE(view->currentItem(), view->topLevelItem(1));

        // Hidden, it reads the file again when it is shown.
        window.hide();
        // With the file gone, the next append leaves one entry in it. A window that merely added
        // new lines to its old rows would show three instead of one.
        QVERIFY(QFile::remove(m_history->filePath()));
        add(3, u"home.example"_s, u"198.51.100.1"_s, u"Adresse erkannt"_s);
        QVERIFY(show(window));
        QCOMPARE(rows(window), QStringList{"01.03.2025 12:00:03|home.example|198.51.100.1|Adresse erkannt"});
    }

    void showingAndClosing() {
        HistoryWindow window(*m_history);
        QVERIFY(show(window));
        // Centred on the screen the first time.
        const QRect screen = window.screen()->availableGeometry();
        // Allows a pixel or so of rounding on each axis when a size is odd.
        QVERIFY((window.frameGeometry().center() - screen.center()).manhattanLength() <= 2);

        // Shown again while visible: still the one window, in front.
        window.move(window.pos() + QPoint(20, 10));
        const QPoint moved = window.pos();
        // Another window takes the activation first; otherwise the history window would already be
        // active and showing it again would prove nothing.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(show(window));
        QCOMPARE(window.pos(), moved);

        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        QVERIFY(show(window));
        // Closing must keep the position: centring again would undo the move by (20, 10).
        QCOMPARE(window.pos(), moved);
        window.findChild<QPushButton *>(u"closeButton"_s)->click();
        QVERIFY(!window.isVisible());
    }

    void accessibleNames() {
        HistoryWindow window(*m_history);
        QVERIFY(show(window));
        auto *close = window.findChild<QPushButton *>(u"closeButton"_s);
        QCOMPARE(close->text(), u"Schließen"_s);
        QCOMPARE(accessibleName(close), u"Schließen"_s);
        QCOMPARE(accessibleName(table(window)), u"Einträge des Verlaufs"_s);
        QCOMPARE(accessibleName(window.findChild<QLabel *>(u"location"_s)), u"Speicherort des Verlaufs"_s);
        // The table, the location and the button in turn, by Tab.
        QTRY_COMPARE(QApplication::focusWidget(), table(window));
        // Each Tab goes to the widget that has the focus at that moment, so the chain is followed
        // step by step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window.findChild<QLabel *>(u"location"_s));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), close);
    }
};

// Written out instead of using QTEST_MAIN because the windows are to run under the program's own
// application class, which must exist before any widget does.
int main(int argc, char *argv[]) {
    brimora::ui::Application app(argc, argv);
    TestHistoryWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historywindow.moc"
