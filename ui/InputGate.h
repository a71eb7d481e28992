#pragma once

#include <QObject>
#include <QSet>

namespace brimora::ui {

// While the service is being asked, the program's windows take no new input: presses, keys, wheel turns
// and drops wait for nobody and are dropped. What ends an input that began before (a release) still
// arrives, so that no button stays pressed; the menus and the window's close button always work.
class InputGate : public QObject {
    Q_OBJECT
public:
    explicit InputGate(QObject *parent = nullptr);
    ~InputGate() override;

    void setClosed(bool closed);
    bool isClosed() const { return m_closed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_closed = false;
};

} // namespace brimora::ui
