// Every wait of the loader, named once. Besides the wait for the setup
// program itself, the loader only ever waits out another program that holds
// one of its files for a moment (a virus scanner opens a freshly written
// executable, or the program's file as it ends). Each of those waits is
// bounded: nothing is retried for ever.
#pragma once

#include <cstdint>

#include "FailureFlow.h"
#include "platform/Platform.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// After the program has ended, before its file is deleted.
constexpr std::uint32_t kPauseBeforeDeleteMs = 1500;

// A call retried while it fails with a sharing violation, access denied or
// `alsoCode`, a step at a time, until the waits add up to `limitMs`.
struct TRetry {
  std::uint32_t stepMs;
  std::uint32_t limitMs;
  std::uint32_t alsoCode;
};

// Opening the installer itself: about 2 s.
constexpr TRetry kOwnFileRetry = {250, 2000, platform::kErrorSharingViolation};

// Opening the program just written, to hold it until it has started: about
// 3 s, while a scanner that opened it as it was closed keeps it.
constexpr TRetry kProgramOpenRetry = {250, 3000, platform::kErrorSharingViolation};

// Deleting the program's file and removing its folder, one bound for both:
// 10 s. A file deleted while another program holds it open (with delete
// sharing) stays until that program closes it, and its folder is not empty
// till then.
constexpr TRetry kCleanupRetry = {100, 10000, platform::kErrorDirNotEmpty};

// After a call has failed: when its last error is one that `retry` waits
// out and `waitedMs` is below its limit, sleeps one step, adds it to `waitedMs` and
// returns true (try again). Otherwise returns false at once, with the last
// error left as the call set it.
bool WaitToRetry(platform::Platform& p, const TRetry& retry, std::uint32_t& waitedMs);
// The same for a failure whose code the caller holds.
bool WaitToRetry(platform::Platform& p, const TRetry& retry, std::uint32_t code,
                 std::uint32_t& waitedMs);

// Whether `retry` waits `code` out; once WaitToRetry has returned false,
// true for the call's code means that the waits have run out.
bool WaitsOut(const TRetry& retry, std::uint32_t code);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
