# liblzma for the Windows builds, compiled from Debian's source package of
# xz-utils (scripts/install-deps.sh fetches it; dpkg-source checks the
# uploader's signature and the checksums when it is unpacked here):
#   stub_lzma  the raw LZMA2 decoder and the x86 filter's decoder alone, for
#              SetupFolder.exe, with function sections so that the linker
#              keeps what a raw decoder calls;
#   tool_lzma  the same plus their encoders, for the Windows sfxtool.
# No autoconf: what its config.h would say is given as definitions here.
set(XZ_SOURCE_PACKAGE_DIR /var/cache/setupldr/xz-source CACHE PATH
    "Folder holding Debian's xz-utils source package (xz-utils_*.dsc and its files)")
file(GLOB xz_dsc "${XZ_SOURCE_PACKAGE_DIR}/xz-utils_*.dsc")
if(NOT xz_dsc)
  message(FATAL_ERROR "No xz-utils_*.dsc in ${XZ_SOURCE_PACKAGE_DIR}: run scripts/install-deps.sh "
                      "(or set XZ_SOURCE_PACKAGE_DIR)")
endif()
list(SORT xz_dsc COMPARE NATURAL)
list(GET xz_dsc -1 xz_dsc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${xz_dsc})

get_filename_component(xz_package_name ${xz_dsc} NAME)
set(XZ_SOURCE_DIR ${CMAKE_BINARY_DIR}/xz-source)
set(xz_stamp ${XZ_SOURCE_DIR}/.unpacked)
file(READ ${xz_dsc} xz_dsc_text)
string(SHA256 xz_dsc_hash "${xz_dsc_text}")
set(xz_unpacked "")
if(EXISTS ${xz_stamp})
  file(READ ${xz_stamp} xz_unpacked)
endif()
if(NOT xz_unpacked STREQUAL xz_dsc_hash)
  file(REMOVE_RECURSE ${XZ_SOURCE_DIR})
  execute_process(
    COMMAND dpkg-source --require-valid-signature -x ${xz_dsc} ${XZ_SOURCE_DIR}
    OUTPUT_VARIABLE xz_out ERROR_VARIABLE xz_out RESULT_VARIABLE xz_result)
  if(NOT xz_result EQUAL 0)
    message(FATAL_ERROR "dpkg-source could not unpack ${xz_dsc}:\n${xz_out}")
  endif()
  file(WRITE ${xz_stamp} ${xz_dsc_hash})
  message(STATUS "liblzma for SetupFolder.exe: ${xz_package_name}, signature and checksums checked")
endif()

set(lzma_dir ${XZ_SOURCE_DIR}/src/liblzma)
set(lzma_decoder_parts
    common/common.c common/filter_common.c common/filter_decoder.c lz/lz_decoder.c
    lzma/lzma_decoder.c lzma/lzma2_decoder.c simple/simple_coder.c simple/simple_decoder.c
    simple/x86.c)
set(lzma_encoder_parts
    common/filter_encoder.c common/filter_buffer_encoder.c lz/lz_encoder.c lz/lz_encoder_mf.c lzma/lzma_encoder.c
    lzma/lzma_encoder_optimum_fast.c lzma/lzma_encoder_optimum_normal.c
    lzma/lzma_encoder_presets.c lzma/lzma2_encoder.c lzma/fastpos_table.c
    rangecoder/price_table.c simple/simple_encoder.c check/crc32_table.c)
list(TRANSFORM lzma_decoder_parts PREPEND ${lzma_dir}/)
list(TRANSFORM lzma_encoder_parts PREPEND ${lzma_dir}/)

function(lzma_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${lzma_dir}/api)
  target_include_directories(${name} PRIVATE ${lzma_dir}/common ${lzma_dir}/check ${lzma_dir}/lz
                             ${lzma_dir}/rangecoder ${lzma_dir}/lzma ${lzma_dir}/delta
                             ${lzma_dir}/simple ${XZ_SOURCE_DIR}/src/common)
  # Static: no dllimport in lzma.h, for the library and whoever includes it.
  target_compile_definitions(${name} PUBLIC LZMA_API_STATIC)
  target_compile_definitions(${name} PRIVATE NDEBUG HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H
                             HAVE_INTTYPES_H TUKLIB_SYMBOL_PREFIX=lzma_ ASSUME_RAM=128
                             HAVE_DECODER_LZMA2 HAVE_DECODER_X86)
  target_compile_options(${name} PRIVATE -w)
endfunction()

lzma_library(stub_lzma ${lzma_decoder_parts})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Nothing unwinds through liblzma: its only callbacks, the allocator's,
  # never raise.
  target_compile_options(stub_lzma PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()
# The decoder's inner loop takes almost all of an extraction's time: built
# for speed, the rest for size (as the stub's inflate).
set_source_files_properties(${lzma_dir}/lzma/lzma_decoder.c TARGET_DIRECTORY stub_lzma
                            PROPERTIES COMPILE_OPTIONS -O2)

lzma_library(tool_lzma ${lzma_decoder_parts} ${lzma_encoder_parts})
target_compile_definitions(tool_lzma PRIVATE HAVE_ENCODER_LZMA2 HAVE_ENCODER_X86 HAVE_MF_HC3
                           HAVE_MF_HC4 HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4)
target_compile_options(tool_lzma PRIVATE -O2)
