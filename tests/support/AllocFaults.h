// Allocation fault injection for tests: replaces the global operator new so
// that one chosen allocation fails, or every one from it on.
#pragma once

#include <cstddef>

namespace allocfaults {

// Counts allocations from now on and fails the nth (1-based); 0 fails none.
// onward: the nth and every one after it fail, as when memory runs out.
void Arm(long failAt, bool onward = false);
void Disarm();
// Allocations seen since the last Arm.
long Count();
// The size of the largest of them, in bytes: a bound on what a piece of
// code asks for at once, whatever sizes its input claims.
std::size_t Largest();
// True when the armed failure was actually delivered (the first of them,
// onward).
bool Fired();

// What a failed plain allocation does instead of throwing std::bad_alloc:
// the core built without exceptions raises its out-of-memory failure, as
// the stub's own operator new does. Null: throw.
using FailureHook = void (*)();
void SetFailureHook(FailureHook hook);

// Arms for the lifetime of a scope.
struct Scope {
  explicit Scope(long failAt, bool onward = false) { Arm(failAt, onward); }
  ~Scope() { Disarm(); }
};

// Allocations made while a Pause lives are neither counted nor failed: for
// code around the code under test, such as a fake platform.
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

 private:
  bool wasArmed_;
};

}  // namespace allocfaults
