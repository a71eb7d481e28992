#pragma once

#include <QString>

#include <curl/curl.h>

// libcurl, loaded when the first request needs it rather than by the dynamic linker before main(): the
// library and the score of libraries it pulls in would otherwise hold back the first window. Loaded once
// and never unloaded; every use of curl in the program goes through this table.
namespace brimora::service::http {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_assign) multi_assign;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
};

// The library, set up with curl_global_init, or null when it cannot be used. Only the first call loads,
// and a failed load is not tried again.
const CurlLibrary *curlLibrary();

// Why curlLibrary() is null, in the user's words; empty while it is not.
QString curlLibraryFailure();

} // namespace brimora::service::http
