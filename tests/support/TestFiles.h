#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Small helpers the test programs share.

// The whole file, or "<unreadable>" when it cannot be read.
QByteArray fileBytes(const QString &path);
// Replaces the file's content; false when that failed, for the caller to verify.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes);
// The message of the brimora::Failure the call throws, or a null text when it throws none.
QString failureOf(const std::function<void()> &call);
// Queued calls run in order: true once every one queued before this has been dealt with.
[[nodiscard]] bool queuedWorkDone();
