# 64-bit Windows: the end-to-end twin of the stub, for machines that cannot
# run 32-bit code.
set(MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
