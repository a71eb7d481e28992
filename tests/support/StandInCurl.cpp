// Stands in for libcurl.so.4 and has none of its functions: the client must report that it cannot send
// requests, and go on running.
extern "C" int brimora_stand_in_curl() {
    return 0;
}
