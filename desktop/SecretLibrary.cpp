/*
 * Opens the shared library with dlopen and fills a table of function pointers by name, all or
 * nothing: one absent function makes the whole table unusable. Both getters read the same
 * function-local static, so whichever is called first triggers the load, and its outcome stays for
 * the rest of the process. Another file name therefore takes effect only if it is set before
 * either getter runs.
 */
#include "SecretLibrary.h"

#include <dlfcn.h>
#include <type_traits>

namespace brimora {

namespace {

const char *s_fileName = "libsecret-1.so.0";

// When usable is false, library may be partly filled with pointers into a closed handle, so it
// must not be handed out.
struct Loaded {
    SecretLibrary library{};
    bool usable = false;
    QString failure;
};

QString notLoaded(const QString &why) {
    return QStringLiteral("Die Bibliothek für den Schlüsselbund (libsecret) lässt sich nicht laden (%1), daher bleibt "
                          "das Passwort in der Einstellungsdatei. Bitte das Paket libsecret-1-0 installieren und das "
                          "Programm neu starten.")
        .arg(why);
}

Loaded load() {
    Loaded loaded;
    // Local: nothing else in the process should bind to its names by chance. Now: a missing function is
    // found here, not at the first call.
    void *handle = dlopen(s_fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = dlerror();
        loaded.failure = notLoaded(error ? QString::fromLocal8Bit(error) : QString::fromLatin1(s_fileName));
        return loaded;
    }
    SecretLibrary &s = loaded.library;
    const char *missing = nullptr;
    // A handle's lookup searches the libraries it depends on too: GIO, GObject and GLib are found through it.
    auto need = [&](const char *name, auto &function) {
        // After the first miss the remaining calls do nothing, so missing keeps the first absent
        // name: without secret_service_open, the third lookup fails and the text says
        // "secret_service_open fehlt".
        if (missing)
            return;
        // The cast takes its type from the field, so a name paired with the wrong field still
        // compiles.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
        if (!function)
            missing = name;
    };
    need("secret_service_get_type", s.service_get_type);
    need("secret_error_get_quark", s.error_get_quark);
    need("secret_service_open", s.service_open);
    need("secret_service_open_finish", s.service_open_finish);
    need("secret_service_store", s.service_store);
    need("secret_service_store_finish", s.service_store_finish);
    need("secret_service_search", s.service_search);
    need("secret_service_search_finish", s.service_search_finish);
    need("secret_item_get_locked", s.item_get_locked);
    need("secret_item_get_secret", s.item_get_secret);
    need("secret_attributes_build", s.attributes_build);
    need("secret_value_new", s.value_new);
    need("secret_value_get_text", s.value_get_text);
    need("secret_value_unref", s.value_unref);
    need("g_io_error_quark", s.io_error_quark);
    need("g_dbus_error_quark", s.dbus_error_quark);
    need("g_bus_get", s.bus_get);
    need("g_bus_get_finish", s.bus_get_finish);
    need("g_dbus_connection_set_exit_on_close", s.dbus_connection_set_exit_on_close);
    need("g_cancellable_new", s.cancellable_new);
    need("g_cancellable_cancel", s.cancellable_cancel);
    need("g_object_unref", s.object_unref);
    need("g_error_matches", s.error_matches);
    need("g_clear_error", s.clear_error);
    need("g_list_free_full", s.list_free_full);
    need("g_hash_table_unref", s.hash_table_unref);
    need("g_main_context_iteration", s.main_context_iteration);
    if (missing) {
        loaded.failure = notLoaded(QStringLiteral("%1 fehlt").arg(QString::fromLatin1(missing)));
        // Closed only on failure; on success the handle stays open, which keeps the table's
        // pointers valid.
        dlclose(handle);
        return loaded;
    }
    loaded.usable = true;
    return loaded;
}

const Loaded &loadedOnce() {
    static const Loaded loaded = load();
    return loaded;
}

} // namespace

const SecretLibrary *secretLibrary() {
    const Loaded &loaded = loadedOnce();
    return loaded.usable ? &loaded.library : nullptr;
}

QString secretLibraryFailure() {
    return loadedOnce().failure;
}

void setSecretLibraryFileForTests(const char *fileName) {
    // Only the pointer is stored, so the string must live until the first load.
    s_fileName = fileName;
}

} // namespace brimora
