#include "AccessibleControls.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>

namespace brimora::ui::accessibility {

namespace {

// Where showText() keeps the whole text of a label that shows it shortened.
constexpr char WholeTextProperty[] = "brimoraWholeText";

// Whether the label shows its whole text, which selection offsets then refer to.
bool showsWhole(const QLabel *label) {
    return wholeText(label) == label->text();
}

// On Linux Qt names a combo box by its current text, so a picked host would be read where "Hostname"
// belongs. Here the name stays the control's own and the host is its value; the rest is what Qt offers
// for a combo box that cannot be edited: the list as the one child, and opening and closing it.
class HostListFace : public QAccessibleWidget {
public:
    explicit HostListFace(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && child->object() == list()->view() ? 0 : -1;
    }
    // The list lies in a popup of its own, not inside the control's frame.
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Value:
            return list()->currentText();
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(kind); // the name: accessibleName, else the caption that labels it
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = list()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (list()->view()->isVisible())
            list()->hidePopup();
        else
            list()->showPopup();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QComboBox *list() const { return static_cast<QComboBox *>(widget()); }
};

// A label that shows a value under a name of its own. An empty one is read as empty: Qt would name it by
// the caption that labels it, which a screen reader has just read. AT-SPI passes on no text value, so the
// text goes out through the text interface, read-only: the whole text where the label shows it shortened,
// since "…" read out tells nothing. A selection in a shortened text counts as the whole.
class ValueLabelFace : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ValueLabelFace(QLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return widget()->accessibleName();
        case QAccessible::Value:
            return wholeText(label());
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QString text(int start, int end) const override { return wholeText(label()).mid(start, end - start); }
    int characterCount() const override { return int(wholeText(label()).size()); }

    int selectionCount() const override { return label()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int *start, int *end) const override {
        *start = *end = 0;
        if (index == 0 && label()->hasSelectedText()) {
            if (!showsWhole(label())) {
                *end = characterCount();
                return;
            }
            *start = label()->selectionStart();
            *end = *start + int(label()->selectedText().size());
        }
    }
    void setSelection(int, int start, int end) override {
        if (showsWhole(label()))
            label()->setSelection(start, end - start);
        else
            label()->setSelection(0, end > start ? int(label()->text().size()) : 0);
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { label()->setSelection(0, 0); }
    // QLabel keeps its text cursor to itself; the end of the selection is the nearest it tells.
    int cursorPosition() const override {
        int start = 0;
        int end = 0;
        selection(0, &start, &end);
        return end;
    }
    void setCursorPosition(int position) override { label()->setSelection(showsWhole(label()) ? position : 0, 0); }

    // No layout of single characters is to be had from QLabel.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
};

QAccessibleInterface *controlFace(const QString &className, QObject *object) {
    if (!object)
        return nullptr;
    const QString name = object->objectName();
    if (className == QLatin1String("QComboBox") && name == u"Hostauswahl")
        return new HostListFace(static_cast<QComboBox *>(object));
    if (className == QLatin1String("QLabel") && (name == u"IPAdresseL" || name == u"IPv6AdresseL" || name == u"InfoL"))
        return new ValueLabelFace(static_cast<QLabel *>(object));
    return nullptr;
}

} // namespace

void installControlFaces() {
    // Factories installed later are asked first, before Qt's own for widgets.
    QAccessible::installFactory(controlFace);
}

void showText(QLabel *label, const QString &text) {
    showText(label, text, text);
}

void showText(QLabel *label, const QString &shown, const QString &whole) {
    const QString before = wholeText(label);
    label->setProperty(WholeTextProperty, shown == whole ? QVariant() : QVariant(whole));
    label->setText(shown);
    if (before == whole)
        return;
    QAccessibleTextUpdateEvent changed(label, 0, before, whole);
    QAccessible::updateAccessibility(&changed);
}

QString wholeText(const QLabel *label) {
    const QVariant whole = label->property(WholeTextProperty);
    return whole.isValid() ? whole.toString() : label->text();
}

} // namespace brimora::ui::accessibility
