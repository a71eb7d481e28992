#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// One HTTP GET on a transport of its own (libcurl), bounded in time, header and body, waited for in a
// local event loop on the calling thread. No thread, socket or timer of a request outlives it.
namespace brimora::service::http {

struct Limits {
    std::chrono::milliseconds deadline; // from sending to the last byte, redirects included
    qsizetype maxBody;                  // body bytes of one answer
    qsizetype maxHeader;                // header bytes of all answers of the request together
    int maxRedirects;
};

struct Outcome {
    enum class Kind {
        Body,             // an answer arrived whole: body holds it, whatever its status
        Oversized,        // the answer was larger than the limits allow
        TooManyRedirects, // more than maxRedirects redirects in a row
        Failed,           // code and description say why; the description may quote addresses
        Interrupted,      // interruptAll(), or the wait's event loop was ended from outside
    };
    Kind kind = Kind::Failed;
    QByteArray body;
    int code = 0;
    QString description;
};

// Sends the address exactly as encoded and follows redirects itself, so that every hop is checked:
// https anywhere, plain http only to a loopback host and never after https. While it waits, the
// thread's events are served: windows paint, timers tick, user input arrives.
Outcome get(const QByteArray &address, const Limits &limits);

// Ends every get() that waits now, at once, with Kind::Interrupted.
void interruptAll();

} // namespace brimora::service::http
