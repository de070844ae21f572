// Which failure flow this build of the core runs (Scope.h has both), as the
// build says: loader_failure_flow in CMakeLists.txt sets LOADER_FAIL_FAST to
// 0 (failures thrown) or 1 (fail-fast, the stub's). The core's declarations
// live in an inline namespace named after the flow, so that both builds link
// into one program (the unit tests compare them) without one copy of a
// function standing in for the other's. PeLayout.h alone stays outside, in
// core::pe: constants only, the same in both builds. The
// configure-time check in CMakeLists.txt catches a plain `namespace core {`,
// not a nested name such as that one.
#pragma once

#if !defined(LOADER_FAIL_FAST)
#error "the build chooses the core's failure flow (loader_failure_flow in CMakeLists.txt)"
#endif

#if LOADER_FAIL_FAST
#define LOADER_CORE_FLOW fail_fast
#else
#define LOADER_CORE_FLOW thrown
#endif
