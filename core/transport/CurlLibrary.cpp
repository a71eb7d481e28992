#include "CurlLibrary.h"

#include <cstdlib>
#include <dlfcn.h>

namespace brimora::service::http {

namespace {

// libcurl pulls in GnuTLS (through librtmp and libldap) for protocols the requests never use. Left to itself,
// GnuTLS sets itself up as it is loaded: about 100 kB of heap and pages touched, for the whole run. Those
// libraries set it up themselves should they ever need it. Set before main(), while the process has one
// thread: setenv() is not safe beside getenv() on another.
[[maybe_unused]] const bool gnutlsSetUpOnUse = ::setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0) == 0;

// The oldest libcurl with every option the requests set: CURLOPT_QUICK_EXIT came last. An older one
// would ignore it, and an abort would then wait for a hanging name lookup.
constexpr unsigned OldestVersion = 0x075700; // 7.87.0
constexpr const char *OldestVersionText = "7.87.0";

struct Loaded {
    CurlLibrary library{};
    bool usable = false;
    QString failure;
};

template <typename Function> bool resolve(void *handle, const char *name, Function &function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

QString notLoaded(const QString &why) {
    return QStringLiteral("Die Bibliothek für die Verbindung zum Dienst (libcurl) lässt sich nicht laden: %1").arg(why);
}

Loaded load() {
    Loaded loaded;
    // Local: nothing else in the process should bind to curl's names by chance. Lazy, as the dynamic linker
    // bound the libraries it pulls in when the program linked it; binding them all at once cost about 0.7 ms.
    void *handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        loaded.failure = notLoaded(QString::fromLocal8Bit(dlerror()));
        return loaded;
    }
    CurlLibrary &curl = loaded.library;
    const char *missing = nullptr;
    auto need = [&](const char *name, auto &function) {
        if (!missing && !resolve(handle, name, function))
            missing = name;
    };
    need("curl_global_init", curl.global_init);
    need("curl_version_info", curl.version_info);
    need("curl_free", curl.free);
    need("curl_easy_init", curl.easy_init);
    need("curl_easy_setopt", curl.easy_setopt);
    need("curl_easy_getinfo", curl.easy_getinfo);
    need("curl_easy_strerror", curl.easy_strerror);
    need("curl_easy_cleanup", curl.easy_cleanup);
    need("curl_multi_init", curl.multi_init);
    need("curl_multi_setopt", curl.multi_setopt);
    need("curl_multi_add_handle", curl.multi_add_handle);
    need("curl_multi_remove_handle", curl.multi_remove_handle);
    need("curl_multi_assign", curl.multi_assign);
    need("curl_multi_socket_action", curl.multi_socket_action);
    need("curl_multi_info_read", curl.multi_info_read);
    need("curl_multi_cleanup", curl.multi_cleanup);
    need("curl_share_init", curl.share_init);
    need("curl_share_setopt", curl.share_setopt);
    need("curl_share_cleanup", curl.share_cleanup);
    need("curl_url", curl.url);
    need("curl_url_set", curl.url_set);
    need("curl_url_get", curl.url_get);
    need("curl_url_cleanup", curl.url_cleanup);
    const curl_version_info_data *version = missing ? nullptr : curl.version_info(CURLVERSION_NOW);
    if (missing)
        loaded.failure = notLoaded(QStringLiteral("%1 fehlt").arg(QString::fromLatin1(missing)));
    else if (!version || version->version_num < OldestVersion)
        loaded.failure = notLoaded(
            QStringLiteral("Version %1 ist älter als %2")
                .arg(QString::fromLatin1(version ? version->version : "?"), QString::fromLatin1(OldestVersionText)));
    if (!loaded.failure.isEmpty()) {
        dlclose(handle);
        return loaded;
    }
    // Its result is not needed: should it fail, making the first handle fails too, and says so.
    curl.global_init(CURL_GLOBAL_DEFAULT);
    loaded.usable = true;
    return loaded;
}

const Loaded &loadedOnce() {
    static const Loaded loaded = load();
    return loaded;
}

} // namespace

const CurlLibrary *curlLibrary() {
    const Loaded &loaded = loadedOnce();
    return loaded.usable ? &loaded.library : nullptr;
}

QString curlLibraryFailure() {
    return loadedOnce().failure;
}

} // namespace brimora::service::http
