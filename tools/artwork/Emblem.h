#pragma once

#include <QImage>

namespace artwork {

// The globe with its orbiting node, on a transparent square of `size` pixels.
QImage renderEmblem(int size);

} // namespace artwork
