// Name server answers of any shape: reading them never crashes, and what comes out is only what the client
// may show or ask on with: numeric addresses of the type asked, host names within DNS's bounds.
#include "DnsClient.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimora::dns;

namespace {

bool isAddress(const QString &text, int family) {
    unsigned char bytes[16];
    return text.size() <= 45 && inet_pton(family, text.toLatin1().constData(), bytes) == 1;
}

bool isHostName(const QString &name) {
    if (name.isEmpty() || name.size() > 253 || name != name.toLower() || name.endsWith(u'.'))
        return false;
    for (const auto &label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65535)
        return 0;
    for (const RecordType type : {RecordType::A, RecordType::AAAA, RecordType::NS}) {
        const Answer answer = recordsIn(type, data, int(size));
        if (answer.outcome != Answer::Outcome::Records && answer.outcome != Answer::Outcome::Broken)
            abort();
        if (answer.outcome == Answer::Outcome::Broken &&
            (!answer.addresses.isEmpty() || !answer.nameServers.isEmpty() || answer.authoritative))
            abort();
        for (const QString &address : answer.addresses) {
            if (type == RecordType::NS || !isAddress(address, type == RecordType::A ? AF_INET : AF_INET6))
                abort();
        }
        for (const QString &name : answer.nameServers) {
            if (type != RecordType::NS || !isHostName(name))
                abort();
        }
        if (answer.ttl.count() < 0)
            abort();
    }
    return 0;
}
