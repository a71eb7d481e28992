#include "InputGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace brimora::ui {

namespace {

// Input that starts something. Releases, touch updates and ends only finish what a start began.
bool beginsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

InputGate::InputGate(QObject *parent) : QObject(parent) {}

InputGate::~InputGate() {
    setClosed(false);
}

void InputGate::setClosed(bool closed) {
    if (closed == m_closed || !QCoreApplication::instance())
        return;
    m_closed = closed;
    // Watching only while closed: the rest of the time input costs nothing extra.
    if (closed)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool InputGate::eventFilter(QObject *watched, QEvent *event) {
    if (!beginsInput(event->type()))
        return false;
    // Input reaches a window first and its widget next; the widget level decides.
    const auto *widget = qobject_cast<const QWidget *>(watched);
    return widget && !qobject_cast<const QMenuBar *>(widget) && !qobject_cast<const QMenu *>(widget);
}

} // namespace brimora::ui
