#pragma once

// GIO's headers name a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QString>

// libsecret, loaded when the keyring is first needed rather than by the dynamic linker before main(): it
// and the GIO libraries it pulls in would cost every start memory, also where the keyring is never used.
// Loaded once and never unloaded. Every libsecret, GIO, GObject and GLib function the keyring calls goes
// through this table, as does every macro that expands to one (error domains, types, casts).
namespace brimora {

struct SecretLibrary {
    // libsecret
    decltype(&::secret_service_get_type) service_get_type;
    decltype(&::secret_error_get_quark) error_get_quark;
    decltype(&::secret_service_open) service_open;
    decltype(&::secret_service_open_finish) service_open_finish;
    decltype(&::secret_service_store) service_store;
    decltype(&::secret_service_store_finish) service_store_finish;
    decltype(&::secret_service_search) service_search;
    decltype(&::secret_service_search_finish) service_search_finish;
    decltype(&::secret_item_get_locked) item_get_locked;
    decltype(&::secret_item_get_secret) item_get_secret;
    decltype(&::secret_attributes_build) attributes_build;
    decltype(&::secret_value_new) value_new;
    decltype(&::secret_value_get_text) value_get_text;
    decltype(&::secret_value_unref) value_unref;
    // GIO
    decltype(&::g_io_error_quark) io_error_quark;
    decltype(&::g_dbus_error_quark) dbus_error_quark;
    decltype(&::g_bus_get) bus_get;
    decltype(&::g_bus_get_finish) bus_get_finish;
    decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
    decltype(&::g_cancellable_new) cancellable_new;
    decltype(&::g_cancellable_cancel) cancellable_cancel;
    // GObject
    decltype(&::g_object_unref) object_unref;
    // GLib
    decltype(&::g_error_matches) error_matches;
    decltype(&::g_clear_error) clear_error;
    decltype(&::g_list_free_full) list_free_full;
    decltype(&::g_hash_table_unref) hash_table_unref;
    decltype(&::g_main_context_iteration) main_context_iteration;
};

// The library, or null when it cannot be used. Only the first call loads, and a failed load is not tried again.
const SecretLibrary *secretLibrary();

// Why secretLibrary() is null, in the user's words; empty while it is not.
QString secretLibraryFailure();

// For tests: the file the first load opens instead of libsecret's (Keyring::setLibraryFileForTests).
void setSecretLibraryFileForTests(const char *fileName);

} // namespace brimora
