// Reply bodies of any shape: the reply text and its readers never crash, the reply text is always whole
// lines, and an address taken from a reply is a short line.
#include "Failure.h"
#include "ReplyText.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimora::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    // An address taken from a reply is short and one line, whatever the reply held.
    try {
        const QString address = addressIn(body);
        if (address.isEmpty() || address.size() > MaxAddressLength || address.contains(u'\n') ||
            address.contains(u'\r') || address.trimmed() != address)
            abort();
    } catch (const brimora::Failure &) {
    }

    QString text;
    try {
        text = replyText(body);
    } catch (const brimora::Failure &) {
        return 0; // invalid UTF-8 or oversized: the request fails, which the callers handle
    }
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        abort();
    if (text.contains(u'\r'))
        abort();
    // The text is already cut into lines: reading it again changes nothing.
    QString again;
    for (const QString &line : linesOf(text))
        again += line + u'\n';
    if (again != text)
        abort();

    const std::optional<QString> first = firstLine(text);
    if (first.has_value() == text.isEmpty())
        abort();
    if (first && (first->contains(u'\n') || !text.startsWith(*first + u'\n')))
        abort();

    const QString result = updateResultOf(text);
    if (result == QStringLiteral("OK") ? !text.contains(result) : result != text)
        abort();

    for (const QString &host : hostNamesOf(text).value_or(QStringList())) {
        if (host.contains(u'\n') || host.contains(u'\r'))
            abort();
    }
    return 0;
}
