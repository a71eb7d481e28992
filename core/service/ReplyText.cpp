/*
 * Turns the raw bytes of a service reply into text, picks the wanted value out of it, and prepares
 * text that goes into a request or an error message. A body is first checked for size, then
 * decoded by its byte order mark. replyText() brings it to lines that end in LF, the form the
 * functions taking a reply text work on, while addressIn() starts from the body itself and stops
 * at the first line. Input that cannot be used is reported by throwing Failure, so callers must be
 * ready to catch it.
 */
#include "ReplyText.h"
#include "Excerpt.h"
#include "Failure.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <arpa/inet.h>

namespace brimora::service {

namespace {

// An index outside the text counts as no letter, so the start and the end of the text bound a word
// just as a blank does. backwards tells which half of a surrogate pair the index meets first.
bool isLetterOrDigitAt(const QString &text, qsizetype index, bool backwards) {
    if (index < 0 || index >= text.size())
        return false;
    char32_t code = text.at(index).unicode();
    // A letter outside the BMP arrives as a surrogate pair; judge the whole code point.
    if (backwards && text.at(index).isLowSurrogate() && index > 0 && text.at(index - 1).isHighSurrogate())
        code = QChar::surrogateToUcs4(text.at(index - 1), text.at(index));
    else if (!backwards && text.at(index).isHighSurrogate() && index + 1 < text.size() &&
             text.at(index + 1).isLowSurrogate())
        code = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
    return QChar::isLetterOrNumber(code);
}

QString decodeStrictUtf8(QByteArrayView bytes) {
    // ConvertInitialBom keeps a second mark as a character: only one mark is dropped.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // decode() converts only when its result is stored in a QString, so hasError() has to be asked
    // after this line. Being stateless, the decoder also reports a sequence cut off at the end as
    // an error instead of waiting for more bytes.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw Failure(QStringLiteral("Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden"));
    return text;
}

QString decodeUtf16(QByteArrayView bytes, QStringConverter::Encoding encoding) {
    // Malformed UTF-16 throws no Failure here, unlike malformed UTF-8: the decoder's error state
    // is not asked for.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString decodeBody(const QByteArray &body) {
    // The mark is cut off here, and the decoders are told to keep any further one as a character.
    // A body without a mark is read as UTF-8.
    if (body.startsWith("\xEF\xBB\xBF"))
        return decodeStrictUtf8(QByteArrayView(body).sliced(3));
    if (body.startsWith("\xFF\xFE"))
        return decodeUtf16(QByteArrayView(body).sliced(2), QStringConverter::Utf16LE);
    if (body.startsWith("\xFE\xFF"))
        return decodeUtf16(QByteArrayView(body).sliced(2), QStringConverter::Utf16BE);
    return decodeStrictUtf8(body);
}

// An IPv4 address in dotted decimal or an IPv6 address in the forms of RFC 4291, as the C library reads
// them: no shortened IPv4 forms, no zone, nothing around it.
bool isAddress(QStringView text) {
    if (text.isEmpty() || text.size() > MaxAddressLength)
        return false;
    // One byte more than the longest address, all zero, so the copy is always terminated for
    // inet_pton(). The length check above keeps the loop inside the buffer.
    char ascii[MaxAddressLength + 1] = {};
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A NUL would end the C string early and hide whatever follows it. A character above 0x7F
        // would be cut to one byte by the cast and could pass for a digit: U+0131 would become
        // 0x31, which is "1".
        if (text[i].unicode() == 0 || text[i].unicode() > 0x7F)
            return false;
        ascii[i] = char(text[i].unicode());
    }
    unsigned char bytes[16];
    // An IPv6 address may end in dotted decimal, so the colon decides the family and not the dot.
    const int family = text.contains(u':') ? AF_INET6 : AF_INET;
    return inet_pton(family, ascii, bytes) == 1;
}

} // namespace

QString oversizedReplyMessage() {
    return QStringLiteral("Die Antwort des Dienstes ist größer als 1 MiB und wird nicht gelesen");
}

// Works on the UTF-8 bytes: "ä" is C3 A4 and becomes "%C3%A4", a blank becomes "%20". "&", "=" and
// "%" are encoded too, so a value cannot break up the query it is put into.
QByteArray percentEncoded(const QString &value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // char may be signed; without the cast a byte above 0x7F could give a negative index into
        // hex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded.append(c);
        } else {
            encoded.append('%');
            encoded.append(hex[byte >> 4]);
            encoded.append(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

QStringList linesOf(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.sliced(start, i - start).toString());
            // CR LF counts as one break, yet empty lines in between are kept: "a\r\n\nb" gives
            // "a", "" and "b".
            i += (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.append(text.sliced(start).toString());
    return lines;
}

QString replyText(const QByteArray &body) {
    if (body.size() > MaxReplyBytes)
        throw Failure(oversizedReplyMessage());
    QString text;
    // The last line gets its LF as well, whether or not the body ended in one: "a\r\nb" becomes
    // "a\nb\n". An empty body gives an empty text.
    for (const QString &line : linesOf(decodeBody(body))) {
        text += line;
        text += u'\n';
    }
    return text;
}

std::optional<QString> firstLine(const QString &replyText) {
    if (replyText.isEmpty())
        return std::nullopt;
    // Without any LF indexOf() gives -1, for which left() returns the whole text. A text that
    // starts with LF gives an empty line, not nullopt.
    return replyText.left(replyText.indexOf(u'\n'));
}

QString addressIn(const QByteArray &body) {
    if (body.size() > MaxReplyBytes)
        throw Failure(oversizedReplyMessage());
    const QString text = decodeBody(body);
    if (text.isEmpty())
        throw Failure(QStringLiteral("Die Antwort auf die Adressabfrage enthält keine Zeile"));
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    const QStringView line = QStringView(text).first(end).trimmed();
    if (line.isEmpty())
        throw Failure(QStringLiteral("Die Antwort auf die Adressabfrage beginnt mit einer leeren Zeile statt "
                                     "mit einer IP-Adresse"));
    if (!isAddress(line))
        throw Failure(
            QStringLiteral("Die Antwort auf die Adressabfrage ist keine IP-Adresse: „%1“").arg(plainLine(line)));
    return line.toString();
}

QString updateResultOf(const QString &replyText) {
    const QString ok = QStringLiteral("OK");
    // "TOKEN OK" is passed over at 1, where "T" stands before it, and accepted at 6, between a
    // blank and the end.
    for (qsizetype at = replyText.indexOf(ok); at >= 0; at = replyText.indexOf(ok, at + 1)) {
        if (!isLetterOrDigitAt(replyText, at - 1, true) && !isLetterOrDigitAt(replyText, at + 2, false))
            return ok;
    }
    return replyText;
}

std::optional<QStringList> hostNamesOf(const QString &replyText) {
    if (replyText.size() < 5)
        return std::nullopt;
    QString listText = replyText;
    listText.replace(QStringLiteral("<br>"), QStringLiteral("\r\n"), Qt::CaseSensitive);
    QStringList lines = linesOf(listText);
    // The first two lines are not taken as names. A reply of one line loses just that one and
    // gives an empty list; the minimum keeps the removal within the list.
    lines.remove(0, std::min<qsizetype>(2, lines.size()));
    return lines;
}

QString withoutQueries(QString description, const QUrl &url) {
    const QString address = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    // The description may quote the URL encoded, readable or without its password, so each form is
    // looked for.
    for (const QString &form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()})
        description.replace(form, address);
    // The query may also be quoted without its URL, in encoded or decoded form.
    for (const QString &query : {url.query(QUrl::FullyEncoded), url.query(), url.query(QUrl::FullyDecoded)}) {
        if (!query.isEmpty())
            description.replace(query, QString());
    }
    // Any other address quoted, such as a redirect target, loses its query as well.
    static const QRegularExpression anyUrlQuery(QStringLiteral(R"((\b[A-Za-z][A-Za-z0-9+.-]*://[^\s?#]*)\?\S*)"));
    // The cut runs from the "?" to the next white space, so the words after a quoted address stay.
    description.replace(anyUrlQuery, QStringLiteral("\\1"));
    return description;
}

} // namespace brimora::service
