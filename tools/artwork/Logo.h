#pragma once

#include <QImage>

namespace artwork {

// Emblem beside the wordmark, for the window headers.
QImage renderLogo(int width, int height);

// Emblem on a rounded tile, for window decorations and notifications.
QImage renderAppIcon(int size);

} // namespace artwork
