#pragma once

#include "BenchContext.h"
#include "ChildProcess.h"
#include "CpuMeter.h"
#include "IdleBench.h"
#include "Samples.h"
#include "Table.h"

#include <QTimer>

#include <array>
#include <memory>
#include <vector>

class ResumingTlsService;

struct TickFigures {
    Samples plainFloorMs; // the floor program's tick over plain HTTP, per minute
    Samples tlsClientMs;  // the client's tick against an HTTPS service that resumes sessions, per minute
    Samples tlsFullMs;    // the same against a service that never resumes: every handshake a full one
    Samples tlsBundleMs;  // the same as tlsClientMs, trusting a bundle file of the system's certificates
    int bundleCertificates = 0;
    Samples tlsFloorMs;    // the floor program's tick over HTTPS, per minute
    int tlsQueries = 0;    // address queries of the TLS clients in the window: one per client and tick
    int tlsHandshakes = 0; // of the clients against the resuming services, in the window
    int tlsResumed = 0;    // of those, the resumed ones
    int floorRequests = 0;
    Samples tlsClientPeakMb; // peak resident memory of the clients against the resuming services
    Samples tlsBundlePeakMb;
    Samples tlsFloorPeakMb;
};

// What one tick cannot avoid, beside what the client's tick costs over TLS. Runs with the idle bench,
// over a window of the same length: floor programs (bench/floor.cpp) that make the same GET with a new
// Qt HTTP client once a minute, over plain HTTP and over HTTPS, and clients whose service is HTTPS, once
// with session resumption and once without. The test certificate is trusted through SSL_CERT_FILE, in the
// environment of those programs only: alone, which costs what the system's hashed folder costs a client
// (one issuer looked up), and added to the system's bundle, which every request then reads whole.
class TickBench {
public:
    TickBench(BenchContext &context, QString floorProgram);
    ~TickBench();

    void start();
    TickFigures finish();

private:
    struct Sample {
        std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess>();
        std::unique_ptr<LoopbackService> plain;
        std::unique_ptr<ResumingTlsService> tls;
        CpuMeter cpu;
        bool metered = false;
        BenchClock::time_point windowStart;
    };

    bool startFloor(Sample &sample, const QString &log);
    void startClients(std::vector<Sample> &clients, bool resumption, const QString &name);
    QString writeBundle(); // the system's bundle with the test certificate; empty when there is none
    int requestsSeen(const Sample &sample) const;
    std::array<std::vector<Sample> *, 5> allGroups() {
        return {&m_plainFloors, &m_tlsFloors, &m_tlsClients, &m_tlsFullClients, &m_tlsBundleClients};
    }
    void closeWindow();

    BenchContext &m_context;
    QString m_floorProgram;
    std::vector<Sample> m_plainFloors;
    std::vector<Sample> m_tlsClients;
    std::vector<Sample> m_tlsFullClients;
    std::vector<Sample> m_tlsBundleClients;
    std::vector<Sample> m_tlsFloors;
    QTimer m_poller;
    QTimer m_windowEnd;
    int m_queriesBefore = 0;
    int m_handshakesBefore = 0;
    int m_resumedBefore = 0;
    int m_floorRequestsBefore = 0;
    bool m_closed = false;
    TickFigures m_figures;
};

// The rows of the floor and the TLS tick, beside the idle figure; and the notes under the table.
void addTickRows(Table &table, const IdleFigures &idle, const TickFigures &ticks);
void printTickNotes(const IdleFigures &idle, const TickFigures &ticks);
