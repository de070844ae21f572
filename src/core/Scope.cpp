#include "Scope.h"

#if LOADER_FAIL_FAST

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

struct Entry {
  unwind::Kind kind;
  unwind::Action action;
  void* context;
};

// Deep enough for the loader's nesting (about eight); a push beyond it is a
// fault of the program.
constexpr int kDepth = 32;
Entry entries[kDepth];
int depth = 0;
ExitHook exitHook = nullptr;
int unhandledCode = 0;

[[noreturn]] void End(int exitCode) {
  if (exitHook) exitHook(exitCode);
  __builtin_trap();
}

}  // namespace

namespace unwind {

void Push(Kind kind, Action action, void* context) {
  if (depth == kDepth) RaiseLibraryFault();
  entries[depth++] = Entry{kind, action, context};
}

void Pop() { --depth; }

}  // namespace unwind

void SetExitHook(ExitHook hook, int unhandledExitCode) {
  exitHook = hook;
  unhandledCode = unhandledExitCode;
  depth = 0;
}

// Each entry is taken off before it runs, so that a cleanup or a handler
// that raises goes on from the entry below it, as a throw from a catch
// block does.
void RaiseFailure(const Exception& failure) {
  const bool loaderKind = &failure != &LibraryFault();
  while (depth > 0) {
    const Entry e = entries[--depth];
    switch (e.kind) {
      case unwind::Kind::kCleanup: e.action(e.context, failure); break;
      case unwind::Kind::kHandler:
        if (loaderKind) End(e.action(e.context, failure));
        break;
      case unwind::Kind::kLastHandler: End(e.action(e.context, failure));
    }
  }
  End(unhandledCode);
}

void RaiseLibraryFault() { RaiseFailure(LibraryFault()); }

}  // namespace LOADER_CORE_FLOW
}  // namespace core

#endif
