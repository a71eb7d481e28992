/*
 * Wraps Qt's file, exception and event-loop calls so that a test gets plain values to compare.
 */
#include "TestFiles.h"

#include "Failure.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Any other exception type passes through to the caller.
QString failureOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const brimora::Failure &failure) {
        return failure.message();
    }
    return QString();
}

// Queues a marker call behind the others and runs the event loop until it arrives, giving up after
// 10 seconds.
bool queuedWorkDone() {
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&done] { done = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&done] { return done; }, 10000);
}
