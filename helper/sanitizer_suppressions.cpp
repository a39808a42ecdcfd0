// The sound library is not built for the thread sanitizer and hands its
// objects between its threads through atomics the sanitizer cannot see, so it
// reports races on memory the library owns. Only in thread-sanitizer builds.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libpulse\n"; }
#endif
