#pragma once

#include <QString>

// A folder holding a copy of a program and a Settings.cfg with a saved setup that points the program
// at a loopback service, so that each run starts exactly as a set-up client would.
// Returns the path of the copy, or an empty string (with a reason in *error) on failure.
QString prepareBenchFolder(const QString &folder, const QString &program, const QString &serviceBase, QString *error);
