#pragma once

#include <QtGlobal>

// Brimora.rcc as this build wrote it: the program takes the file beside it only when it matches (the
// values are written at build time, see cmake/PicturesFileCheck.cmake).
namespace brimora::picturesfile {
extern const qint64 expectedSize;
extern const unsigned char expectedSha256[32];
} // namespace brimora::picturesfile
