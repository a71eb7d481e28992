#pragma once

#include <QString>

namespace brimora {

// The program's start path (argument 0). main() sets it; tests point it into a temporary folder.
void setStartPath(const QString &argv0);
QString startPath();

// Path of Settings.cfg, built anew on every call: the folder of the start path, or, when the start path
// holds no "/" (started through PATH), the folder of the running executable.
QString settingsFilePath();

// True when a regular file (or a link to one) exists at the path; a directory counts as no file.
bool settingsFileExists(const QString &path);

} // namespace brimora
