#include "Waits.h"

namespace core::inline LOADER_CORE_FLOW {

bool WaitToRetry(platform::Platform& p, const TRetry& retry, std::uint32_t& waitedMs) {
  if (waitedMs >= retry.limitMs) return false;
  const std::uint32_t code = p.GetLastError();
  if (code != platform::kErrorSharingViolation && code != platform::kErrorAccessDenied &&
      code != retry.alsoCode)
    return false;
  p.Sleep(retry.stepMs);
  waitedMs += retry.stepMs;
  return true;
}

}  // namespace core
