// Pieces of the C++ runtime, replaced for the stub only, to keep
// the image small. Each one keeps the behaviour the loader relies on.
//
// 1. The C++ library's std::__throw_* helpers.
//
// libstdc++ defines all of them in one object; linking any one of them (every
// std::string allocation names __throw_length_error and __throw_bad_alloc)
// pulls the lot, and with them the standard exception classes, the
// copy-on-write string they are built on, and random_device: about 85 KB of
// the image. Defining every one of them here keeps that object out. Should a
// new helper appear in the library, its object comes back and the link fails
// on the duplicates, so nothing slips in unnoticed.
//
// They still raise: the loader's handlers see the same outcome as with the
// library's versions, only without the message text.
#include <unwind.h>

#include <exception>
#include <new>

namespace {

// A library check that failed (an index out of range, a bad argument): a
// fault of the program, never of the payload. It is caught by the loader's
// catch-all, which shows the last-resort box and exits with code 1, as the
// library's own logic_error or runtime_error would be.
class LibraryCheckFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "C++ library check failed"; }
};

[[noreturn]] void RaiseCheckFailure() { throw LibraryCheckFailure(); }

// A request for more memory than exists (sizes past max_size included) is
// the out-of-memory failure, which the loader turns into "Out of memory".
[[noreturn]] void RaiseBadAlloc() { throw std::bad_alloc(); }

}  // namespace

namespace std {

void __throw_bad_alloc() { RaiseBadAlloc(); }
void __throw_bad_array_new_length() { RaiseBadAlloc(); }
void __throw_length_error(const char*) { RaiseBadAlloc(); }

void __throw_bad_exception() { RaiseCheckFailure(); }
void __throw_bad_cast() { RaiseCheckFailure(); }
void __throw_bad_typeid() { RaiseCheckFailure(); }
void __throw_logic_error(const char*) { RaiseCheckFailure(); }
void __throw_domain_error(const char*) { RaiseCheckFailure(); }
void __throw_invalid_argument(const char*) { RaiseCheckFailure(); }
void __throw_out_of_range(const char*) { RaiseCheckFailure(); }
void __throw_out_of_range_fmt(const char*, ...) { RaiseCheckFailure(); }
void __throw_runtime_error(const char*) { RaiseCheckFailure(); }
void __throw_range_error(const char*) { RaiseCheckFailure(); }
void __throw_overflow_error(const char*) { RaiseCheckFailure(); }
void __throw_underflow_error(const char*) { RaiseCheckFailure(); }

}  // namespace std

// 2. The per-thread exception-handling globals of the C++ ABI. The library
// keeps them in emulated thread-local storage, which brings the emutls
// runtime along. The loader runs its C++ code on one thread only (no other
// thread is ever started), so one static record is exactly per-thread.
// Layout of the Itanium C++ ABI's __cxa_eh_globals.
namespace {
struct EhGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};
EhGlobals ehGlobals;
}  // namespace

extern "C" void* __cxa_get_globals() noexcept { return &ehGlobals; }
extern "C" void* __cxa_get_globals_fast() noexcept { return &ehGlobals; }

// 3. The personality routine of C code (DWARF unwinding, the 32-bit stub;
// the 64-bit twin unwinds with SEH and its own routines). Link-time
// optimisation gives those of our functions that only have cleanups
// (destructors, no catch) the C personality, where separate compilation
// gives them the C++ one; that pulls libgcc's C routine in. The C++ routine
// reads the same call-site tables and runs the same cleanups; it differs
// only for a call the compiler knew could not throw and that throws all
// the same, which C++ ends with std::terminate (the last-resort box) where
// C would unwind on. So these functions get what separate compilation gives
// them. "used": only the link-time code generation refers to it.
#if !defined(__SEH__) && !defined(__USING_SJLJ_EXCEPTIONS__)
extern "C" _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                    _Unwind_Exception*, _Unwind_Context*);
extern "C" __attribute__((used)) _Unwind_Reason_Code __gcc_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
    _Unwind_Exception* exception, _Unwind_Context* context) {
  return __gxx_personality_v0(version, actions, kind, exception, context);
}
#endif

// 4. Destructors of thread-local keys. The library hands them to the C
// runtime's TLS callback, which only the start-up code left out of this
// image installs; until that callback has run, mingw-w64 skips the
// registration and reports success. Saying so directly keeps its
// bookkeeping code out.
extern "C" int __mingwthr_key_dtor(unsigned long, void (*)(void*)) { return 0; }

// 5. atexit. The C runtime's start-up code (left out, see WinMain.cpp)
// defines it over msvcrt's exit table, which that same start-up code sets
// up. The handlers registered here (unregistering the unwind tables, the
// static destructors) only matter to a process that returns from main; the
// loader leaves by ExitProcess, so they are dropped.
extern "C" int atexit(void (*)(void)) { return 0; }
