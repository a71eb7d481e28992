#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What a request checks of each hop and each answer before it goes on, without the network.
namespace brimora::service::http {

// Scheme and host of an address as curl itself reads it, so that the check and the connection cannot
// disagree about where a hop goes. Not parsed when curl cannot be loaded.
struct Target {
    bool parsed = false;
    QByteArray scheme; // lower case
    QString host;      // without the brackets of an IPv6 address
    QString shown;     // scheme://host[:port], nothing of path, query or user information
};
Target targetOf(const QByteArray &address);

// Why a hop may not be made, empty when it may: https anywhere, plain http only to a loopback host and
// never after a hop over https.
QString refusalOf(const Target &target, bool afterHttps);

bool isRedirectStatus(long status);

// True for localhost, 127.x.x.x and ::1 in every spelling the resolver accepts: the hosts that plain HTTP
// may reach and no proxy stands before.
bool isLoopbackHost(const QString &host);

enum class HeaderVerdict {
    Readable,
    UnclearLength,    // a Content-Length that is not plain digits, or differs from an earlier one
    Encoded,          // compressed or otherwise transformed: a cut-off or broken body would look whole
    SwitchesProtocol, // 101: what follows is no answer to the request, which never asks for a switch
};
// Judges one header line of an answer. contentLength keeps the length declared so far in this answer; a
// status line starts a new answer and forgets it.
HeaderVerdict checkHeaderLine(QByteArrayView line, QByteArray *contentLength);

} // namespace brimora::service::http
