// The thread rule of the functions that belong to the main thread, checked in
// debug builds and in the sanitizer builds (QM_CHECK_MAIN_THREAD): a call from
// another thread aborts with the function's name.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "framework/app.hpp"

namespace qm::fw {

#if !defined(NDEBUG) || defined(QM_CHECK_MAIN_THREAD)
inline constexpr bool checks_main_thread = true;
#else
inline constexpr bool checks_main_thread = false;
#endif

inline void require_main_thread(const AppHandle& app,
                                std::source_location where = std::source_location::current()) {
  if constexpr (checks_main_thread) {
    if (!app.is_main_thread()) {
      std::fprintf(stderr, "%s must run on the main thread\n", where.function_name());
      std::abort();
    }
  }
}

}  // namespace qm::fw
