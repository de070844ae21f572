// Pieces of the C++ runtime, replaced for the stub only, to keep the image
// small and free of C++ exceptions. Each one keeps the behaviour the loader
// relies on. The stub is built with -fno-exceptions; what the library would
// throw is raised through the core's own flow (src/core/Scope.h), which
// runs the cleanups and ends the process in the one box.
//
// 1. The C++ library's std::__throw_* helpers.
//
// libstdc++ defines all of them in one object; linking any one of them (every
// std::string allocation names __throw_length_error and __throw_bad_alloc)
// pulls the lot, and with them the standard exception classes, the
// copy-on-write string they are built on, random_device and the exception
// runtime. Defining every one of them here keeps that object out. Should a
// new helper appear in the library, its object comes back and the link fails
// on the duplicates, so nothing slips in unnoticed.
#include <cstdlib>
#include <new>

#include "core/ErrorReport.h"
#include "core/Scope.h"

namespace std {

// A request for more memory than exists (sizes past max_size included) is
// the out-of-memory failure.
void __throw_bad_alloc() { core::RaiseOutOfMemory(); }
void __throw_bad_array_new_length() { core::RaiseOutOfMemory(); }
void __throw_length_error(const char*) { core::RaiseOutOfMemory(); }

// A library check that failed (an index out of range, a bad argument): a
// fault of the program, never of the payload, which ends in the last-resort
// box with exit code 1.
void __throw_bad_exception() { core::RaiseLibraryFault(); }
void __throw_bad_cast() { core::RaiseLibraryFault(); }
void __throw_bad_typeid() { core::RaiseLibraryFault(); }
void __throw_logic_error(const char*) { core::RaiseLibraryFault(); }
void __throw_domain_error(const char*) { core::RaiseLibraryFault(); }
void __throw_invalid_argument(const char*) { core::RaiseLibraryFault(); }
void __throw_out_of_range(const char*) { core::RaiseLibraryFault(); }
void __throw_out_of_range_fmt(const char*, ...) { core::RaiseLibraryFault(); }
void __throw_runtime_error(const char*) { core::RaiseLibraryFault(); }
void __throw_range_error(const char*) { core::RaiseLibraryFault(); }
void __throw_overflow_error(const char*) { core::RaiseLibraryFault(); }
void __throw_underflow_error(const char*) { core::RaiseLibraryFault(); }

}  // namespace std

// 2. operator new and delete, every form the compiler or the core names.
// The library's own throw std::bad_alloc, and its nothrow forms catch it:
// either brings the exception runtime back. These raise the out-of-memory
// failure, or return null for the nothrow forms, over msvcrt's heap.
namespace {
void* Allocate(std::size_t size) { return std::malloc(size ? size : 1); }
void* AllocateOrRaise(std::size_t size) {
  void* p = Allocate(size);
  if (!p) core::RaiseOutOfMemory();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrRaise(size); }
void* operator new[](std::size_t size) { return AllocateOrRaise(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// 3. A pure or deleted virtual function called: a fault of the program. The
// library's versions end in std::terminate, which brings the exception
// runtime back.
extern "C" void __cxa_pure_virtual() { core::RaiseLibraryFault(); }
extern "C" void __cxa_deleted_virtual() { core::RaiseLibraryFault(); }

// 4. atexit. The C runtime's start-up code (left out, see WinMain.cpp)
// defines it over msvcrt's exit table, which that same start-up code sets
// up. The handlers registered here (destructors of static locals) only
// matter to a process that returns from main; the loader leaves by
// ExitProcess, so they are dropped.
extern "C" int atexit(void (*)(void)) { return 0; }

// 5. std::nothrow, the tag of the nothrow forms: the library's object that
// defines it carries unwind tables.
namespace std {
const nothrow_t nothrow{};
}  // namespace std
