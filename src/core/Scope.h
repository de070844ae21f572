// Raising a failure, and the scopes it passes on its way out.
//
// With C++ exceptions (the tool, the tests, the fuzzers) a failure is thrown
// and these scopes are try blocks. The stub is built without exceptions: a
// scope registers itself on a small stack instead, and Raise runs what is
// registered, innermost first, until a handler ends the process. Either
// way the same cleanups run in the same order, a cleanup that raises
// replaces the failure under way, and the same handler shows the same box.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "ErrorReport.h"
#include "Exceptions.h"

// Whether failures are thrown. The stub is built without C++ exceptions
// and runs the fail-fast flow below; so does the unit tests' second build of
// the core (LOADER_FAIL_FAST), which holds that flow to the same behaviour
// as the thrown one. That build keeps the compiler's exception support: its
// copies of the C++ library's inline functions are merged at link time with
// those of the build that throws, and code without cleanups for unwinding
// would leak there.
#if defined(__cpp_exceptions) && !defined(LOADER_FAIL_FAST)
#define LOADER_FAILURES_THROW 1
#else
#define LOADER_FAILURES_THROW 0
#endif

namespace core {

#if LOADER_FAILURES_THROW

template <typename Failure>
[[noreturn]] void Raise(Failure failure) {
  throw std::move(failure);
}

#else

namespace unwind {

// What a stack entry does when a failure passes it.
enum class Kind : unsigned char {
  kCleanup,        // runs its action, then the failure goes on
  kDataIsDamage,   // a zlib data error becomes the damaged-files failure
  kHandler,        // its action takes a loader failure and ends the process
  kLastHandler,    // the same for any failure, the library's included
};
using Action = int (*)(void* context, const Exception& failure);

void Push(Kind kind, Action action, void* context);
void Pop();

}  // namespace unwind

[[noreturn]] void RaiseFailure(const Exception& failure);

template <typename Failure>
[[noreturn]] void Raise(Failure failure) {
  RaiseFailure(failure);
}

// A failure of the C++ library itself (an index out of range and the like):
// a fault of the program, which only the last handler takes, as an
// exception of no loader kind would be.
[[noreturn]] void RaiseLibraryFault();

// How the process ends once a handler has run: the platform's exit (the
// stub's entry point sets it), or a test's hook.
using ExitHook = void (*)(int exitCode);
void SetExitHook(ExitHook hook);

#endif

// Runs body, then cleanup, on every way out: a failing cleanup raises, and
// its failure replaces the one already under way. Destructors must not
// throw, so such cleanups live here.
template <typename Body, typename Cleanup>
void WithCleanup(Body&& body, Cleanup&& cleanup) {
#if LOADER_FAILURES_THROW
  try {
    body();
  } catch (...) {
    cleanup();
    throw;
  }
#else
  using C = std::remove_reference_t<Cleanup>;
  unwind::Push(
      unwind::Kind::kCleanup,
      [](void* c, const Exception&) {
        (*static_cast<C*>(c))();
        return 0;
      },
      &cleanup);
  body();
  unwind::Pop();
#endif
  cleanup();
}

// Runs body; a zlib data error inside it is the damaged-files failure.
template <typename Body>
void DataErrorIsDamage(Body&& body) {
#if LOADER_FAILURES_THROW
  try {
    body();
  } catch (const EZlibDataError&) {
    FailCorrupted();
  }
#else
  unwind::Push(unwind::Kind::kDataIsDamage, nullptr, nullptr);
  body();
  unwind::Pop();
#endif
}

// Returns body's result; a loader failure that escapes it (the C++
// library's out-of-memory included) goes to handler, which returns the exit
// code. With lastHandler, any failure does: one of no loader kind arrives
// as a plain Exception with no text.
template <bool lastHandler = false, typename Body, typename Handler>
int Handled(Body&& body, Handler&& handler) {
#if LOADER_FAILURES_THROW
  try {
    return body();
  } catch (const Exception& failure) {
    return handler(failure);
  } catch (const std::bad_alloc&) {
    return handler(OutOfMemoryFailure());
  } catch (...) {
    if constexpr (!lastHandler) throw;
    return handler(LibraryFault());
  }
#else
  using H = std::remove_reference_t<Handler>;
  unwind::Push(lastHandler ? unwind::Kind::kLastHandler : unwind::Kind::kHandler,
               [](void* h, const Exception& failure) -> int {
                 return (*static_cast<H*>(h))(failure);
               },
               &handler);
  const int result = body();
  unwind::Pop();
  return result;
#endif
}

}  // namespace core
