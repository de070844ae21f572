/*
 * Bounds the waits for a file that another program holds: each failure whose code WaitsOut accepts
 * costs one sleep of stepMs, until waitedMs reaches limitMs.
 */
#include "Waits.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

bool WaitToRetry(platform::Platform& p, const TRetry& retry, std::uint32_t& waitedMs) {
  // Tested before the code is read; with kOwnFileRetry, eight 250 ms sleeps run before this
  // returns false.
  if (waitedMs >= retry.limitMs) return false;
  return WaitToRetry(p, retry, p.GetLastError(), waitedMs);
}

bool WaitToRetry(platform::Platform& p, const TRetry& retry, std::uint32_t code,
                 std::uint32_t& waitedMs) {
  if (waitedMs >= retry.limitMs) return false;
  if (!WaitsOut(retry, code)) return false;
  p.Sleep(retry.stepMs);
  waitedMs += retry.stepMs;
  return true;
}

bool WaitsOut(const TRetry& retry, std::uint32_t code) {
  return code == platform::kErrorSharingViolation || code == platform::kErrorAccessDenied ||
         code == retry.alsoCode;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
