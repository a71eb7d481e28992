#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>

namespace brimora::service {

// The three requests of the update service. Each makes a new HTTP client, sends one GET and waits for
// the reply in a local event loop that keeps painting and lets timers tick; user input is let through, and
// the application holds back what must not run meanwhile.
// Failures are thrown as brimora::Failure with the messages the user sees; none contains the password.

// The address query: the first line of the reply text. Throws when the reply has no line.
QString addressQuery();
// The update request: "OK" when the reply holds "OK" as a word of its own, else the reply text.
QString updateRequest(const QString &user, const QString &password, const QString &host);
// The login request: the reply text.
QString loginRequest(const QString &user, const QString &password);

// True while one of the requests above waits for its reply.
bool requestUnderway();

// Thrown by a request cut short because the program is ending. It is no failure: nothing may follow from
// it (no text, no notice, no recorded address), so every handler ends quietly when it meets one.
class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "request cancelled"; }
};
// The program is ending: every waiting request ends at once, and every later one, without sending
// anything, throws Cancelled. A wait ended from outside (QCoreApplication::quit() ends every nested event
// loop) counts as cancelled as well: an unfinished reply is never read.
void cancelRequests();
bool requestsCancelled();
// Lets requests run again after cancelRequests(); for tests, which go on after a simulated end.
void resetCancellation();

// Every request must be over within this time from sending to the last byte (60 s); tests shorten it.
void setTransferTimeout(std::chrono::milliseconds timeout);

// Scheme and host of the service: the key Dienstadresse of Settings.cfg when present and not empty, else
// the build's default. Read fresh on every call. Throws Failure naming the setting when it is not
// https://host[:port] (or http:// to a loopback host).
QString serviceBase();

// A reply body larger than this fails the request instead of being read whole into memory.
inline constexpr qsizetype MaxReplyBytes = 1024 * 1024;
QString oversizedReplyMessage();

// Reading replies, without the network.
QByteArray percentEncoded(const QString &value);
QString replyText(const QByteArray &body); // throws Failure on invalid UTF-8 or an oversized body
std::optional<QString> firstLine(const QString &replyText);
QString updateResultOf(const QString &replyText);
// The account's host names in a login reply; nothing when the reply is too short to hold any (fewer than
// 5 characters), which is not the same as an empty list.
std::optional<QStringList> hostNamesOf(const QString &replyText);
// A description from the HTTP layer with every query cut from the addresses it quotes, so that it cannot
// carry the password.
QString withoutQueries(QString description, const QUrl &url);
// Cuts text into lines at CR LF, LF or CR; a break at the very end adds no empty line.
QStringList linesOf(QStringView text);

} // namespace brimora::service
