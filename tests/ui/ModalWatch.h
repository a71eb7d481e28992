#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

using namespace brimora::ui;

// Watches for modal windows so that no exec() in a test can hang: every modal window that comes up is
// recorded, handed to `act` (with its number, from 0) and then closed if it is still open. Each poll is a
// timer of its own, so a modal window opened inside `act` is handled as well.
class ModalWatch : public QObject {
public:
    using Act = std::function<void(QWidget *modal, int number)>;

    explicit ModalWatch(Act act = {}) : m_act(std::move(act)) { schedule(); }

    int count() const { return int(m_texts.size()); }
    // A message box's text, otherwise the window's class name.
    const QStringList &texts() const { return m_texts; }

private:
    void schedule() { QTimer::singleShot(5, this, &ModalWatch::poll); }

    void poll() {
        schedule();
        // A window that has closed since may open again (the same about window), and counts anew then.
        m_seen.removeIf([](const QPointer<QWidget> &seen) { return !seen || !seen->isVisible(); });
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (const QPointer<QWidget> &seen : std::as_const(m_seen))
            if (seen == modal)
                return;
        m_seen << modal;
        const auto *box = qobject_cast<QMessageBox *>(modal);
        m_texts << (box ? box->text() : QString::fromLatin1(modal->metaObject()->className()));
        QPointer<QWidget> guard(modal);
        if (m_act)
            m_act(modal, int(m_texts.size()) - 1);
        if (guard && guard->isVisible())
            guard->close();
    }

    Act m_act;
    QList<QPointer<QWidget>> m_seen;
    QStringList m_texts;
};
