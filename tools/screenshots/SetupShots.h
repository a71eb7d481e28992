#pragma once

#include <QString>

// The setup window in its listed and locked layouts, logged in to the demo account on a loopback
// service, as folder/setup-listed.png and folder/setup-locked.png. False when a picture could not be written.
bool saveSetupScreenshots(const QString &folder, const QString &suffix = QString());
