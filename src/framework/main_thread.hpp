// The thread rule of the functions that belong to the main thread, checked in
// debug builds and in the sanitizer builds (QM_CHECK_MAIN_THREAD): a call from
// another thread aborts with the function's name.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "framework/app.hpp"

namespace qm::fw {

#if !defined(NDEBUG) || defined(QM_CHECK_MAIN_THREAD)
inline constexpr bool checks_main_thread = true;
#else
inline constexpr bool checks_main_thread = false;
#endif

// The caller's name comes from the builtin, which both compilers have (clang 14's
// library has no std::source_location).
inline void require_main_thread(const AppHandle& app, const char* caller = __builtin_FUNCTION()) {
  if constexpr (checks_main_thread) {
    if (!app.is_main_thread()) {
      std::fprintf(stderr, "%s must run on the main thread\n", caller);
      std::abort();
    }
  }
}

}  // namespace qm::fw
