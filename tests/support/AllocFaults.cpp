/*
 * Routes every global new through ShouldFail, which counts allocations, keeps the largest size and
 * picks the one to fail, but only while armed. Arm resets the tallies, and Pause switches counting
 * off for its lifetime and then restores the earlier armed state. A failed plain new calls the
 * hook when one is set and otherwise throws std::bad_alloc; the nothrow forms return null. Memory
 * comes from malloc and goes back through free.
 */
#include "AllocFaults.h"

#include <cstdlib>
#include <new>

namespace allocfaults {
namespace {
bool armed = false;
long counter = 0;
long target = 0;
std::size_t largest = 0;
bool failOnward = false;
bool fired = false;
FailureHook failureHook = nullptr;

// True when this allocation is the one to fail.
bool ShouldFail(std::size_t size) {
  if (!armed) return false;
  ++counter;
  if (size > largest) largest = size;
  // Target 3 with onward set fails the third allocation and every later one. Target 0 fails none,
  // since the counter is already 1 at its first check and onward needs a positive target.
  if (counter == target || (failOnward && target > 0 && counter > target)) {
    fired = true;
    return true;
  }
  return false;
}
}  // namespace

void Arm(long failAt, bool onward) {
  counter = 0;
  largest = 0;
  target = failAt;
  failOnward = onward;
  fired = false;
  armed = true;
}
void Disarm() { armed = false; }
long Count() { return counter; }
std::size_t Largest() { return largest; }
bool Fired() { return fired; }
void SetFailureHook(FailureHook hook) { failureHook = hook; }

Pause::Pause() : wasArmed_(armed) { armed = false; }
Pause::~Pause() { armed = wasArmed_; }

}  // namespace allocfaults

void* operator new(std::size_t size) {
  if (!allocfaults::ShouldFail(size))
    if (void* p = std::malloc(size ? size : 1)) return p;
  if (allocfaults::failureHook) allocfaults::failureHook();
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocfaults::ShouldFail(size)) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
  return ::operator new(size, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
