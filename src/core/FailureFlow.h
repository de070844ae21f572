// Which failure flow this build of the core runs (Scope.h has both), as the
// build says: loader_failure_flow in CMakeLists.txt sets LOADER_FAIL_FAST to
// 0 (failures thrown) or 1 (fail-fast, the stub's). Every file of the core
// opens its namespace as
//   namespace core {
//   inline namespace LOADER_CORE_FLOW {
// so that both builds link into one program (the unit tests compare them)
// without one copy of a function standing in for the other's. Written on two
// lines, not as `core::inline ...`, so that tags tools and editors see the
// functions inside; the configure-time check in CMakeLists.txt holds every
// file of src/core to it.
#pragma once

#if !defined(LOADER_FAIL_FAST)
#error "the build chooses the core's failure flow (loader_failure_flow in CMakeLists.txt)"
#endif

#if LOADER_FAIL_FAST
#define LOADER_CORE_FLOW fail_fast
#else
#define LOADER_CORE_FLOW thrown
#endif
