#pragma once

#include <QDialog>

#include <memory>

class QAction;
class QMenu;

namespace brimora {
class UpdateHistory;
}

namespace Ui {
class THistory;
}

namespace brimora::ui {

// "Verlauf": the history's entries, newest first, in a read-only table, and where the file is. It stays
// open beside the other windows and follows new entries while it is visible.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    explicit HistoryWindow(brimora::UpdateHistory &history, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // Shows the window, or brings it to the front when it is visible; centred on the parent's screen the
    // first time.
    void showNonModal();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reload();
    void updateCopyAction();
    void copyAddress();
    // The address of the current row; empty for the placeholder line.
    QString currentAddress() const;

    brimora::UpdateHistory &m_history;
    std::unique_ptr<Ui::THistory> m_ui;
    QAction *m_copyAddress;
    QMenu *m_menu;
    bool m_placed = false;
};

} // namespace brimora::ui
