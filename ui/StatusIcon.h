#pragma once

#include "UpdateStatus.h"

#include <QColor>
#include <QIcon>
#include <QImage>

namespace brimora::ui {

// The application's emblem with a badge for the state: a tick, a cross, three dots, a bar on grey for no
// setup (the emblem greyed as well); after an update the name servers do not show yet an hourglass on teal,
// for a name pointing elsewhere an exclamation mark on dark orange, for a name that could not be checked a
// question mark on slate blue. Shapes as well as colours tell them apart, and a white rim keeps the badge
// apart from the emblem on light and dark panels alike. The white glyphs stand at least 3:1 against each
// badge colour.
// At a size the emblem is drawn ready at (16, 22, 24, 32, 48, 64).
QImage statusPicture(brimora::UpdateStatus::State state, int size);
// The badge's colour under the white glyph.
QColor statusBadgeColour(brimora::UpdateStatus::State state);
// Each size a tray asks for, drawn at that size.
QIcon statusIcon(brimora::UpdateStatus::State state);

} // namespace brimora::ui
