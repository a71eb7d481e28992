/*
 * Builds a fixed QPalette in code, so its colours don't depend on the desktop theme in use.
 */
#pragma once

#include <QColor>
#include <QPalette>

// A dark palette as dark desktop themes give it (greys, a blue highlight), for tests and screenshots.
inline QPalette darkPalette() {
    // The two-argument setColor writes the active, inactive and disabled groups alike, so disabled
    // text looks the same as enabled text. Roles not set below, such as Link, keep their defaults.
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2a, 0x2a, 0x2a);
    const QColor text(0xee, 0xee, 0xee);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    // Bevel shades must fall in order around Button's 0x35: 0x50, 0x45, then 0x28, 0x20 and black,
    // or raised edges look sunken.
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    dark.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    return dark;
}
