#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>

namespace brimora::ownerOnlyFile {

// Replaces the file at `path` with `bytes`, owner-only, atomically: written to a temporary file beside
// the target, synced, and renamed over it. A symbolic link stays a link and its final target (after every
// link) gets the content. Writes only where that target does not exist yet or is a regular file that
// belongs to the saving user; anything else (a pipe, a device, a folder, another user's file, a link
// loop) is refused. Throws Failure when the file cannot or may not be written; the old file is then
// intact and no temporary file is left. The file it writes is Settings.cfg, and its messages say so.
void replace(const QString &path, const QByteArray &bytes);

// The failure of a save of the settings file at `path` that could not write, with the reason.
Failure writeFailure(const QString &path, const QString &reason);

} // namespace brimora::ownerOnlyFile
