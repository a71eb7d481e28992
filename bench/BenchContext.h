#pragma once

#include "LoopbackService.h"

#include <QString>
#include <QStringList>

#include <chrono>

// What every part of the bench needs: the programs, a scratch folder and where to note problems.
struct BenchContext {
    QString client;             // the real client
    QString reference;          // the minimal Qt Widgets program
    QString transportReference; // the same with the transport library loaded and set up
    QString probeClient;        // the client with a probe timer
    QString workFolder;
    int runs = 7;
    std::chrono::seconds idleWindow{60};
    QStringList problems; // printed under the table

    void problem(const QString &text) { problems.append(text); }
};

// The answers of a service whose address never changes: the address query's and the update's.
inline constexpr char UnchangedAddressReply[] = "203.0.113.7\n";
inline constexpr char UpdateDoneReply[] = "OK\n";

// Replies of a service whose address never changes.
void answerAsUnchangedService(LoopbackService &service, std::chrono::milliseconds updateDelay = {});
// Runs the event loop until the service has seen the path (or the time is up).
bool waitForRequest(LoopbackService &service, const QByteArray &path, std::chrono::milliseconds timeout);
// Runs the event loop for a while.
void keepServing(std::chrono::milliseconds duration);
