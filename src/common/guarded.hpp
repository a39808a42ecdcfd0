// Runs a callback so that nothing it throws crosses into a caller that cannot
// take exceptions: the toolkit, a thread's entry, the event loop.
#pragma once

#include <cstdio>
#include <exception>

namespace qm {

template <class F>
void run_guarded(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

}  // namespace qm
