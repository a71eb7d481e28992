#pragma once

#include <QProxyStyle>

namespace brimora::ui {

// The application's style, unchanged but for one thing: the icon of the menu bar's overflow button is read
// only when the button is first painted. The style reads that icon from a picture file whose format it
// asks of every image plugin, which would load them all at start-up; the button shows only when the menu
// bar runs out of room.
class LazyIconStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit LazyIconStyle(const QString &styleName);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace brimora::ui
