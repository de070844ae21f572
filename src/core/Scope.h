// A cleanup that can fail, run on every way out of a body. Destructors must
// not throw, so such cleanups live here: a failing cleanup raises, and its
// failure replaces the one already under way.
#pragma once

namespace core {

template <typename Body, typename Cleanup>
void WithCleanup(Body&& body, Cleanup&& cleanup) {
  try {
    body();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

}  // namespace core
