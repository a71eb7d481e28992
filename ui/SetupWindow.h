#pragma once

#include "SetupFlow.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace brimora {
class UpdateCycle;
}

namespace Ui {
class TSetupForm;
}

namespace brimora::ui {

// The setup window: login, host choice, interval, save. Its controls and layouts live here; what the login
// and the save do is the setup flow's.
class SetupWindow : public QDialog, private brimora::SetupView {
    Q_OBJECT
public:
    // parent: the main window, which the setup window blocks while it is shown modally.
    explicit SetupWindow(brimora::UpdateCycle &cycle, QWidget *parent = nullptr);
    ~SetupWindow() override;

    // First run: shown modally by the main window's start-up; returns at once, finished() tells the end.
    void showModal();
    // "Einstellungen": shown without blocking; an open window is only brought to the front.
    void showNonModal();

    brimora::SetupFlow &flow() { return m_flow; }

    // Every way of closing (title bar, Escape, the end of a save) ends up here.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Locked: the saved setup shown, the login out of reach; unlocked, the other way round.
    void setLocked(bool locked);

    void setSaveRowsVisible(bool visible);
    void showLogoBackdrop();

    // What the setup flow sees of this window.
    void showSettings(const brimora::SetupWindowSettings &read) override;
    QString enteredUser() const override;
    QString enteredPassword() const override;
    std::optional<brimora::SetupToSave> enteredSetup() const override;
    void showHostNames(const QStringList &hosts) override;
    void showLockedLayout() override;
    void showUnlockedLayout() override;
    void showPasswordHint(const QString &hint) override;
    void showError(const QString &message, const QString &details = QString()) override;
    void closeWindow() override;

    std::unique_ptr<Ui::TSetupForm> m_ui;
    brimora::SetupFlow m_flow;
};

} // namespace brimora::ui
