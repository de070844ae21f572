# The generic setup program, SetupFolder.exe: built as the stub is (the top
# CMakeLists.txt says why each option): its own entry point and no C
# runtime start-up, the core compiled in with the fail-fast flow, no C++
# exceptions, the stub's zlib and liblzma's raw decoder, smallest code.
add_executable(SetupFolder WIN32
  src/setupfolder/SetupFolder.cpp
  src/app/StubRuntime.cpp
  src/platform/Win32Platform.cpp
  src/platform/Win32FolderApi.cpp
  ${FOLDER_SOURCES}
  ${CORE_SOURCES})
target_include_directories(SetupFolder PRIVATE src)
loader_failure_flow(SetupFolder PRIVATE FAIL_FAST)
target_link_libraries(SetupFolder PRIVATE stub_zlib stub_lzma)
add_dependencies(SetupFolder stub_crt)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(FOLDER_ENTRY _FolderEntry)
  target_compile_options(SetupFolder PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-mpreferred-stack-boundary=2>)
  target_link_options(SetupFolder PRIVATE -mpreferred-stack-boundary=2 -Wl,--no-seh)
else()
  set(FOLDER_ENTRY FolderEntry)
endif()
target_link_options(SetupFolder PRIVATE -specs=${CMAKE_SOURCE_DIR}/src/app/stub-startup.gcc
                    -B${STUB_CRT}/ -Wl,-e,${FOLDER_ENTRY} -Wl,--tsaware -Oz
                    -Wl,-Map=${CMAKE_BINARY_DIR}/SetupFolder.map)
target_compile_options(SetupFolder PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Oz> -fno-threadsafe-statics
                       -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
set_property(TARGET SetupFolder PROPERTY INTERPROCEDURAL_OPTIMIZATION ${LOADER_STUB_LTO})
set_target_properties(SetupFolder PROPERTIES OUTPUT_NAME SetupFolder SUFFIX .exe)
add_custom_command(TARGET SetupFolder POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_BINARY_DIR}/SetupFolder.map -DEXE=$<TARGET_FILE:SetupFolder>
          -P ${CMAKE_SOURCE_DIR}/cmake/StubMapCheck.cmake
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:SetupFolder>
          -P ${CMAKE_SOURCE_DIR}/cmake/PrintSize.cmake)
