/*
 * Fills a table from the update history and lets the address of the current row be copied. Rows
 * are never patched: reload() rebuilds them all, on each show and on each entry appended while the
 * window is visible. Copying follows the current row: shortcut and menu share one action, enabled
 * by whether that row holds an address, and the event filter makes a right-clicked row current
 * before the menu opens.
 */
#include "HistoryWindow.h"

#include "WindowLook.h"
#include "ui_HistoryWindow.h"

#include "UpdateHistory.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTextDocument>

namespace brimora::ui {

namespace {

// These index the table's columns, so their order must match the strings reload() builds each row
// from.
enum Column { TimeColumn, HostColumn, AddressColumn, ResultColumn };

// A control character from outside would break the row or hide in it; it shows as a blank.
QString oneLine(QString text) {
    // Replaced one for one: a carriage return and line feed leave two blanks.
    for (QChar &c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return text;
}

} // namespace

HistoryWindow::HistoryWindow(brimora::UpdateHistory &history, QWidget *parent)
    : QDialog(parent), m_history(history), m_ui(std::make_unique<Ui::THistory>()),
      m_copyAddress(new QAction(QStringLiteral("IP-Adresse kopieren"), this)), m_menu(new QMenu(this)) {
    windowlook::loadArtwork();
    m_ui->setupUi(this);
    setWindowIcon(windowlook::appIcon());
    m_ui->location->setText(QStringLiteral("Gespeichert in: ") + m_history.filePath());

    // Wide enough for what the columns usually hold; the results take the rest.
    QHeaderView *header = m_ui->entries->header();
    header->setStretchLastSection(true);
    const QFontMetrics metrics(m_ui->entries->font());
    const int padding = 2 * metrics.horizontalAdvance(u'M');
    header->resizeSection(TimeColumn, metrics.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + padding);
    header->resizeSection(HostColumn, metrics.horizontalAdvance(QStringLiteral("zuhause.example.org")) + padding);
    header->resizeSection(AddressColumn, metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) + padding);

    m_copyAddress->setObjectName(QStringLiteral("copyAddress"));
    m_copyAddress->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table has the focus, which is why the action is added to
    // the table as well as to the menu.
    m_copyAddress->setShortcutContext(Qt::WidgetShortcut);
    m_ui->entries->addAction(m_copyAddress);
    m_menu->addAction(m_copyAddress);
    connect(m_copyAddress, &QAction::triggered, this, &HistoryWindow::copyAddress);
    connect(m_ui->entries, &QTreeWidget::currentItemChanged, this, &HistoryWindow::updateCopyAction);
    // The context menu by mouse reaches the viewport, by keyboard the view.
    m_ui->entries->installEventFilter(this);
    m_ui->entries->viewport()->installEventFilter(this);

    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // A hidden window skips the work, since showEvent() reloads anyway.
    connect(&m_history, &brimora::UpdateHistory::appended, this, [this] {
        if (isVisible())
            reload();
    });
}

// Defined here because the unique_ptr needs the complete Ui::THistory, which the header only
// declares.
HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::showNonModal() {
    // Later calls skip the placing, so a window the user has moved is not centred again.
    if (!m_placed) {
        if (parentWidget() && parentWidget()->screen())
            setScreen(parentWidget()->screen());
        windowlook::centreOnScreen(*this);
        m_placed = true;
    }
    // show() alone would leave a minimised window minimised.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void HistoryWindow::showEvent(QShowEvent *event) {
    reload();
    QDialog::showEvent(event);
}

bool HistoryWindow::eventFilter(QObject *watched, QEvent *event) {
    QTreeWidget *view = m_ui->entries;
    if (event->type() == QEvent::ContextMenu && (watched == view || watched == view->viewport())) {
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        QPoint at = menuEvent->globalPos();
        // A right click over blank space finds no item and leaves the current row, so the menu
        // then still acts on that one.
        if (menuEvent->reason() == QContextMenuEvent::Mouse) {
            if (QTreeWidgetItem *item = view->itemAt(view->viewport()->mapFromGlobal(at)))
                view->setCurrentItem(item);
        } else if (QTreeWidgetItem *item = view->currentItem()) {
            // From the keyboard: below the current row, when it is in sight.
            const QRect row = view->visualItemRect(item);
            if (view->viewport()->rect().contains(row.center()))
                at = view->viewport()->mapToGlobal(row.bottomLeft());
        }
        updateCopyAction();
        m_menu->popup(at);
        return true;
    }
    // With nothing to copy the view would copy the cell's text; it copies nothing then.
    if (watched == view && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        return true;
    return QDialog::eventFilter(watched, event);
}

void HistoryWindow::reload() {
    QTreeWidget *view = m_ui->entries;
    // The row that was current stays current as new rows come in above it.
    QTreeWidgetItem *current = view->currentItem();
    // The placeholder is not selectable, so it never counts as a row to restore.
    const bool onEntry = current && current->flags().testFlag(Qt::ItemIsSelectable);
    // Counted from the end, because rows added on top shift the indexes: row 1 of 5 gives 4, and
    // with 6 rows after one new entry 6 - 4 = 2 is the same entry. Zero means no row to restore.
    const int currentFromEnd = onEntry ? view->topLevelItemCount() - view->indexOfTopLevelItem(current) : 0;

    const QList<brimora::UpdateHistory::Entry> entries = m_history.entries();
    // Deletes the rows, so current dangles from here on; only the count taken above may be used.
    view->clear();
    if (entries.isEmpty()) {
        auto *placeholder = new QTreeWidgetItem(QStringList{QStringLiteral("Noch keine Einträge")});
        placeholder->setFlags(Qt::ItemIsEnabled);
        view->addTopLevelItem(placeholder);
        // Has an effect only once the item belongs to a view, so it follows the adding.
        placeholder->setFirstColumnSpanned(true);
    } else {
        QList<QTreeWidgetItem *> items;
        items.reserve(entries.size());
        for (const brimora::UpdateHistory::Entry &entry : entries) {
            auto *item = new QTreeWidgetItem(
                QStringList{entry.time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                            oneLine(entry.host), oneLine(entry.address), oneLine(entry.result)});
            item->setData(AddressColumn, Qt::UserRole, oneLine(entry.address));
            // A cell too narrow for its text shows it whole on hovering, as plain text.
            for (const int column : {HostColumn, AddressColumn, ResultColumn})
                item->setToolTip(column, Qt::convertFromPlainText(item->text(column), Qt::WhiteSpaceNormal));
            items.append(item);
        }
        view->addTopLevelItems(items);
        // A count larger than the new list has no matching row, and none is made current.
        if (currentFromEnd > 0 && currentFromEnd <= items.size())
            view->setCurrentItem(items[items.size() - currentFromEnd]);
    }
    updateCopyAction();
}

QString HistoryWindow::currentAddress() const {
    const QTreeWidgetItem *item = m_ui->entries->currentItem();
    // No current row and the placeholder, which carries no UserRole data, both give an empty
    // string.
    return item ? item->data(AddressColumn, Qt::UserRole).toString() : QString();
}

void HistoryWindow::updateCopyAction() {
    m_copyAddress->setEnabled(!currentAddress().isEmpty());
}

void HistoryWindow::copyAddress() {
    const QString address = currentAddress();
    // Setting an empty text would wipe what the clipboard holds.
    if (!address.isEmpty())
        QGuiApplication::clipboard()->setText(address);
}

} // namespace brimora::ui
