#pragma once

#include "UpdateStatus.h"

#include <QIcon>
#include <QImage>

namespace brimora::ui {

// The application's emblem with a badge for the state: a tick, a cross, three dots, a bar on grey for no
// setup (the emblem greyed as well). Shapes as well as colours tell them apart, and a white rim keeps the
// badge apart from the emblem on light and dark panels alike.
// At a size the emblem is drawn ready at (16, 22, 24, 32, 48, 64).
QImage statusPicture(brimora::UpdateStatus::State state, int size);
// Each size a tray asks for, drawn at that size.
QIcon statusIcon(brimora::UpdateStatus::State state);

} // namespace brimora::ui
