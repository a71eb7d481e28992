# Run with cmake -P at build time, once Brimora.rcc is written: writes the file's size and SHA-256 into a
# source file (OUTPUT) that the program is built with, so that it takes only the file of its own build.
# Variables: PICTURES (the Brimora.rcc), OUTPUT (the C++ file to write).
file(SIZE "${PICTURES}" size)
file(SHA256 "${PICTURES}" digest)
string(REGEX REPLACE "(..)" "0x\\1, " bytes "${digest}")
# Written only when it changes, so that an unchanged file rebuilds nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
// Written at build time by cmake/PicturesFileCheck.cmake from Brimora.rcc; do not edit.
#include "PicturesFile.h"

namespace brimora::picturesfile {
const qint64 expectedSize = @size@;
const unsigned char expectedSha256[32] = {@bytes@};
} // namespace brimora::picturesfile
]] @ONLY)
