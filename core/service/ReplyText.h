#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>

// Building requests and reading replies of the update service, without the network.
namespace brimora::service {

// A reply body larger than this fails the request instead of being read whole into memory.
inline constexpr qsizetype MaxReplyBytes = 1024 * 1024;
QString oversizedReplyMessage();

QByteArray percentEncoded(const QString &value);
QString replyText(const QByteArray &body); // throws Failure on invalid UTF-8 or an oversized body
std::optional<QString> firstLine(const QString &replyText);
// The longest address taken: an IPv6 address ending in an IPv4 one has 45 characters.
inline constexpr qsizetype MaxAddressLength = 45;
// The address an address query's reply names in its first line, without the blanks around it and as the
// service wrote it. Throws Failure on invalid UTF-8, an oversized body, or a first line that is no IPv4 or
// IPv6 address (quoting an excerpt of it); the rest of the body is never copied.
QString addressIn(const QByteArray &body);
// "OK" when the reply holds "OK" as a word of its own, else the reply text.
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
