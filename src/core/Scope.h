// Raising a failure, and the scopes it passes on its way out: the mechanism
// only. What a failure means (its text, which kind turns into which, what a
// handler shows) is the error policy's, in ErrorReport.h.
//
// Two backends, one for each failure flow (FailureFlow.h). Thrown (the tool,
// the tests, the fuzzers): a failure is a C++ exception and these scopes are
// try blocks. Fail-fast (the stub, built without C++ exceptions): a scope
// registers itself on a small stack instead, and Raise runs what is
// registered, innermost first, until a handler ends the process. Either way
// the same cleanups run in the same order, a cleanup that raises replaces
// the failure under way, and the same handler runs.
//
// Destructors free memory only. Fail-fast, a raise leaves no frame by
// returning, so no destructor runs on the failure's way out: whatever must
// be undone on every way out (a handle closed, a file deleted, a mode put
// back) is a WithCleanup, and the memory that a destructor would free goes
// with the process.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "Exceptions.h"
#include "FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// Contracts, the same in both backends:
//
// Raise(failure): never returns.
//
// WithCleanup(body, cleanup): runs body, then cleanup, on every way out. A
// failing cleanup raises, and its failure replaces the one under way.
//
// WhenFailing(body, reaction): runs body; when a failure escapes it,
// reaction(failure) runs first, and the failure goes on unless reaction
// raises another in its place. One of the C++ library arrives as the
// out-of-memory failure or as LibraryFault(), as below.
//
// Handled<lastHandler>(body, handler): returns body's result. A failure of
// a loader kind that escapes body (the C++ library's out-of-memory
// included) goes to handler; with lastHandler any failure does, one of no
// loader kind as LibraryFault(). The handler's value is the exit code of the
// process: thrown, Handled returns it; fail-fast, the process ends with it
// at once, and nothing after Handled runs. So a handler stands only where
// the run ends, and its caller does nothing with Handled's value but return
// it to the entry point. A failure that the handler raises goes to the
// Handled around this one.

#if !LOADER_FAIL_FAST

#if !defined(__cpp_exceptions)
#error "the thrown failure flow needs C++ exceptions"
#endif

template <typename Failure>
[[noreturn]] void Raise(Failure failure) {
  throw std::move(failure);
}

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

template <typename Body, typename Reaction>
void WhenFailing(Body&& body, Reaction&& reaction) {
  try {
    body();
  } catch (...) {
    try {
      throw;
    } catch (const Exception& failure) {
      reaction(failure);
    } catch (const std::bad_alloc&) {
      reaction(OutOfMemoryFailure());
    } catch (...) {
      reaction(LibraryFault());
    }
    throw;
  }
}

template <bool lastHandler = false, typename Body, typename Handler>
int Handled(Body&& body, Handler&& handler) {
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
}

#else

namespace unwind {

// What a stack entry does when a failure passes it.
enum class Kind : unsigned char {
  kCleanup,      // runs its action with the failure, then the failure goes on
  kHandler,      // its action takes a loader failure and ends the process
  kLastHandler,  // the same for any failure, the library's included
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

template <typename Body, typename Cleanup>
void WithCleanup(Body&& body, Cleanup&& cleanup) {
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
  cleanup();
}

template <typename Body, typename Reaction>
void WhenFailing(Body&& body, Reaction&& reaction) {
  using R = std::remove_reference_t<Reaction>;
  unwind::Push(
      unwind::Kind::kCleanup,
      [](void* r, const Exception& failure) {
        (*static_cast<R*>(r))(failure);
        return 0;
      },
      &reaction);
  body();
  unwind::Pop();
}

template <bool lastHandler = false, typename Body, typename Handler>
int Handled(Body&& body, Handler&& handler) {
  using H = std::remove_reference_t<Handler>;
  unwind::Push(
      lastHandler ? unwind::Kind::kLastHandler : unwind::Kind::kHandler,
      [](void* h, const Exception& failure) -> int { return (*static_cast<H*>(h))(failure); },
      &handler);
  const int result = body();
  unwind::Pop();
  return result;
}

// A failure of the C++ library itself (an index out of range and the like):
// a fault of the program, which only a last handler takes, as an exception
// of no loader kind would be.
[[noreturn]] void RaiseLibraryFault();

// How the process ends once a handler has run: the platform's exit (the
// stub's entry point sets it), or a test's hook; with unhandledExitCode
// when a failure passes every scope, a fault of the program.
using ExitHook = void (*)(int exitCode);
void SetExitHook(ExitHook hook, int unhandledExitCode);

#endif

}  // namespace LOADER_CORE_FLOW
}  // namespace core
