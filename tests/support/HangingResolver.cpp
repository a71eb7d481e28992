// A name lookup that never ends for host names below .hang.test, as a resolver does when the network's
// name server takes requests and never answers; every other name is looked up as usual. It takes the place
// of libc's getaddrinfo where it is linked into a test program or preloaded into another (LD_PRELOAD).
// The lookup's thread sleeps until the process ends.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace {

using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);

bool hangs(const char *node) {
    if (!node)
        return false;
    std::string_view name(node);
    if (name.ends_with('.'))
        name.remove_suffix(1);
    constexpr std::string_view suffix = ".hang.test";
    if (name.size() <= suffix.size())
        return false;
    const std::string_view end = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = end[i] >= 'A' && end[i] <= 'Z' ? char(end[i] - 'A' + 'a') : end[i];
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char *node, const char *service,
                                                                   const addrinfo *hints, addrinfo **result) noexcept {
    if (hangs(node)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!next)
        return EAI_SYSTEM;
    return next(node, service, hints, result);
}
