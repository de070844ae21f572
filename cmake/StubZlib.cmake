# The stub's zlib: inflate only, compiled from Debian's source package of
# zlib (scripts/install-deps.sh fetches it) with function sections, so that
# the linker keeps only what the loader calls, and without gzip support (the
# loader opens zlib streams only). Defines the static library `stub_zlib`,
# whose include folder has zlib.h and zconf.h.
#
# The package is unpacked into the build folder by dpkg-source, which checks
# the uploader's signature and the checksums of its files.
set(ZLIB_SOURCE_PACKAGE_DIR /var/cache/setupldr/zlib-source CACHE PATH
    "Folder holding Debian's zlib source package (zlib_*.dsc and its files)")
file(GLOB zlib_dsc "${ZLIB_SOURCE_PACKAGE_DIR}/zlib_*.dsc")
if(NOT zlib_dsc)
  message(FATAL_ERROR "No zlib_*.dsc in ${ZLIB_SOURCE_PACKAGE_DIR}: run scripts/install-deps.sh "
                      "(or set ZLIB_SOURCE_PACKAGE_DIR)")
endif()
list(SORT zlib_dsc COMPARE NATURAL)
list(GET zlib_dsc -1 zlib_dsc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zlib_dsc})

get_filename_component(zlib_package ${zlib_dsc} NAME_WE)
get_filename_component(zlib_package_name ${zlib_dsc} NAME)
set(ZLIB_STUB_SOURCE_DIR ${CMAKE_BINARY_DIR}/zlib-source)
set(zlib_stamp ${ZLIB_STUB_SOURCE_DIR}/.unpacked)
file(READ ${zlib_dsc} zlib_dsc_text)
string(SHA256 zlib_dsc_hash "${zlib_dsc_text}")
set(zlib_unpacked "")
if(EXISTS ${zlib_stamp})
  file(READ ${zlib_stamp} zlib_unpacked)
endif()
if(NOT zlib_unpacked STREQUAL zlib_dsc_hash)
  file(REMOVE_RECURSE ${ZLIB_STUB_SOURCE_DIR})
  execute_process(
    COMMAND dpkg-source --require-valid-signature -x ${zlib_dsc} ${ZLIB_STUB_SOURCE_DIR}
    OUTPUT_VARIABLE zlib_out ERROR_VARIABLE zlib_out RESULT_VARIABLE zlib_result)
  if(NOT zlib_result EQUAL 0)
    message(FATAL_ERROR "dpkg-source could not unpack ${zlib_dsc}:\n${zlib_out}")
  endif()
  file(WRITE ${zlib_stamp} ${zlib_dsc_hash})
  message(STATUS "zlib for the stub: ${zlib_package_name}, signature and checksums checked")
endif()

set(zlib_parts inflate inftrees inffast adler32 zutil)
list(TRANSFORM zlib_parts PREPEND ${ZLIB_STUB_SOURCE_DIR}/)
list(TRANSFORM zlib_parts APPEND .c)
add_library(stub_zlib STATIC ${zlib_parts})
target_include_directories(stub_zlib SYSTEM PUBLIC ${ZLIB_STUB_SOURCE_DIR})
target_compile_definitions(stub_zlib PRIVATE NO_GZIP)
target_compile_options(stub_zlib PRIVATE -w)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # No unwind tables: nothing ever unwinds through zlib (its only callbacks,
  # the allocator pair, never raise).
  target_compile_options(stub_zlib PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()
# The inner loops of inflate and the checksum take almost all of the time of
# an extraction: they are built for speed, the rest for size.
set_source_files_properties(${ZLIB_STUB_SOURCE_DIR}/inffast.c ${ZLIB_STUB_SOURCE_DIR}/adler32.c
                            PROPERTIES COMPILE_OPTIONS -O2)
# The fixed-code tables built on first use (BUILDFIXED) into zero-initialized
# memory, not 2 KB of constants in the file. zlib says this is not thread
# safe; the loader runs one thread. Without data sections, so that the table
# lands in .bss: with them, this compiler puts zero-initialized statics in
# .data sections, which take bytes in the file.
target_compile_definitions(stub_zlib PRIVATE BUILDFIXED)
set_property(SOURCE ${ZLIB_STUB_SOURCE_DIR}/inflate.c APPEND PROPERTY COMPILE_OPTIONS
             -fno-data-sections)
