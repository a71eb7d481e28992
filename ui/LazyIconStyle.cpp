#include "LazyIconStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace brimora::ui {

namespace {

// Stands for the base style's icon and fetches it on the first request for a picture of it.
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(const QStyle *style, QStyle::StandardPixmap which, const QWidget *widget)
        : m_style(style), m_which(which), m_widget(const_cast<QWidget *>(widget)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("brimora-deferred"); }

private:
    const QIcon &icon() {
        if (!m_fetched) {
            m_icon = source()->standardIcon(m_which, nullptr, m_widget.data());
            m_fetched = true;
        }
        return m_icon;
    }

    // Changing the application's style deletes the old one and its base style; an icon handed out before
    // then shows the icon of the style the application has now. Below a proxy (another LazyIconStyle
    // among them), the base style's: a real icon, not one more deferred one.
    const QStyle *source() const {
        if (m_style)
            return m_style;
        const QStyle *current = QApplication::style();
        if (const auto *proxy = qobject_cast<const QProxyStyle *>(current))
            return proxy->baseStyle();
        return current;
    }

    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_which;
    QPointer<QWidget> m_widget; // the style may look at its layout direction
    QIcon m_icon;
    bool m_fetched = false;
};

} // namespace

LazyIconStyle::LazyIconStyle(const QString &styleName) : QProxyStyle(styleName) {}

QIcon LazyIconStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const {
    if (icon == SP_ToolBarHorizontalExtensionButton && !option)
        return QIcon(new DeferredIconEngine(baseStyle(), icon, widget));
    return QProxyStyle::standardIcon(icon, option, widget);
}

} // namespace brimora::ui
