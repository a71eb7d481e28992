#pragma once

#include <QImage>

namespace artwork {

// A gold padlock on a transparent square of `size` pixels (drawn for 40).
QImage renderPadlock(int size, bool open);

} // namespace artwork
