# setupldr_add_installer(<target>
#   PROGRAM <file, executable target or generator expression>
#     | FOLDER <folder> RUN <command>
#   TITLE <text>
#   OUTPUT <file>
#   [ICON <file.ico>] [VERSION_INFO <key=value>...] [EXECUTION_LEVEL <level>]
#   [NO_STARTUP_PROMPT] [LOADER <stub.exe>])
#
# Adds the custom target <target> (part of ALL) that writes the installer
# OUTPUT with `SetupLdr::sfxtool pack`. Each option is passed to the tool as
# its --option of the same name, one for one; LOADER defaults to
# SetupLdr_STUB. The installer is remade when the program, the icon or the
# stub changes. PROGRAM may name an executable target (or be
# $<TARGET_FILE:target>): the installer then depends on that target.
# FOLDER and RUN take PROGRAM's place (sfxtool pack --folder --run): the
# generic setup program beside the loader runs RUN in FOLDER's files; the
# installer is remade when a file of FOLDER found at configure time changes.
# Relative paths are taken from the current source folder, a relative OUTPUT
# from the current binary folder.
#
# The options' rules live in the tool alone: at configure time the function
# has the tool pack a throw-away installer with them (the stub standing in
# for the program), so that a value the tool refuses stops the configure
# with the tool's own message. A value that holds a generator expression,
# and an icon or a loader that does not exist yet, are judged at build time.
include_guard(GLOBAL)

function(setupldr_add_installer)
  set(flags NO_STARTUP_PROMPT)
  set(single PROGRAM TITLE OUTPUT ICON EXECUTION_LEVEL LOADER FOLDER RUN)
  set(multi VERSION_INFO)
  if(ARGC EQUAL 0)
    message(FATAL_ERROR "setupldr_add_installer: no target name given")
  endif()
  set(target "${ARGV0}")
  set(where "setupldr_add_installer(${target})")
  if(target IN_LIST flags OR target IN_LIST single OR target IN_LIST multi)
    message(FATAL_ERROR "setupldr_add_installer: the first argument is the installer's "
                        "target name, not the keyword ${target}")
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${single}" "${multi}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${where}: no value given after ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  set(required TITLE OUTPUT)
  if(DEFINED arg_FOLDER OR DEFINED arg_RUN)
    if(DEFINED arg_PROGRAM)
      message(FATAL_ERROR "${where}: FOLDER and RUN take the place of PROGRAM: give one of them")
    endif()
    if(NOT DEFINED arg_FOLDER OR NOT DEFINED arg_RUN)
      message(FATAL_ERROR "${where}: FOLDER and RUN go together")
    endif()
  else()
    list(APPEND required PROGRAM)
  endif()
  foreach(required IN LISTS required)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "${where}: ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET SetupLdr::sfxtool)
    message(FATAL_ERROR "${where}: no SetupLdr::sfxtool target; use find_package(SetupLdr)")
  endif()
  if(NOT DEFINED arg_LOADER)
    if(NOT SetupLdr_STUB)
      message(FATAL_ERROR "${where}: no LOADER given and SetupLdr_STUB is not set")
    endif()
    set(arg_LOADER "${SetupLdr_STUB}")
  endif()

  # PROGRAM: a target's name stands for its file.
  set(program "${arg_PROGRAM}")
  if(DEFINED arg_FOLDER)
    # Not judged by the trial below: it packs with a stand-in program.
    _setupldr_absolute(folder "${arg_FOLDER}" "${CMAKE_CURRENT_SOURCE_DIR}")
    file(GLOB_RECURSE program CONFIGURE_DEPENDS "${folder}/*")
  elseif(TARGET "${program}")
    get_target_property(type "${program}" TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "${where}: PROGRAM names the target ${program}, a ${type}, "
                          "not an executable")
    endif()
    set(program "$<TARGET_FILE:${program}>")
  endif()
  if(NOT DEFINED arg_FOLDER)
    _setupldr_absolute(program "${program}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  _setupldr_absolute(output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  _setupldr_absolute(loader "${arg_LOADER}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(icon "")
  if(DEFINED arg_ICON)
    _setupldr_absolute(icon "${arg_ICON}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()

  # The options, each value kept whole (a ';' in it escaped); `checked`
  # holds those that can be judged now.
  set(options "")
  set(checked "")
  _setupldr_option(loader "${loader}")
  _setupldr_option(title "${arg_TITLE}")
  if(arg_NO_STARTUP_PROMPT)
    list(APPEND options --no-startup-prompt)
    list(APPEND checked --no-startup-prompt)
  endif()
  if(DEFINED arg_EXECUTION_LEVEL)
    _setupldr_option(execution-level "${arg_EXECUTION_LEVEL}")
  endif()
  if(icon)
    _setupldr_option(icon "${icon}")
  endif()
  foreach(item IN LISTS arg_VERSION_INFO)
    _setupldr_option(version-info "${item}")
  endforeach()

  # The trial's loader is the stub at hand, which also stands in for the
  # program (a real PE file, small).
  set(standin "")
  if("--loader" IN_LIST checked)
    set(standin "${loader}")
  elseif(SetupLdr_STUB AND EXISTS "${SetupLdr_STUB}")
    set(standin "${SetupLdr_STUB}")
    list(PREPEND checked --loader "${standin}")
  endif()
  if(standin)
    get_target_property(sfxtool SetupLdr::sfxtool LOCATION)
    set(trial "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.options-check.exe")
    execute_process(COMMAND "${sfxtool}" pack ${checked} -o "${trial}" -- "${standin}"
                    RESULT_VARIABLE refused OUTPUT_QUIET ERROR_VARIABLE why)
    file(REMOVE "${trial}")
    if(refused)
      string(STRIP "${why}" why)
      message(FATAL_ERROR "${where}: ${why}")
    endif()
  endif()

  set(operand -- "${program}")
  if(DEFINED arg_FOLDER)
    string(REPLACE ";" "\\;" run "${arg_RUN}")
    set(operand --folder "${folder}" --run "${run}")
    get_filename_component(loader_dir "${loader}" DIRECTORY)
    list(APPEND program "${loader_dir}/SetupFolder.exe")
  endif()
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND "$<TARGET_FILE:SetupLdr::sfxtool>" pack ${options} -o "${output}" ${operand}
    DEPENDS ${program} "${loader}" ${icon}
    COMMENT "Packing the installer ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target("${target}" ALL DEPENDS "${output}")
endfunction()

# Appends `--name value` to the caller's `options` and, when it can be
# judged at configure time, to its `checked`.
function(_setupldr_option name value)
  string(REPLACE ";" "\\;" value "${value}")
  list(APPEND options "--${name}" "${value}")
  if(NOT value MATCHES "\\$<" AND (NOT name MATCHES "^(icon|loader)$" OR EXISTS "${value}"))
    list(APPEND checked "--${name}" "${value}")
  endif()
  set(options "${options}" PARENT_SCOPE)
  set(checked "${checked}" PARENT_SCOPE)
endfunction()

# `path` made absolute from `base`, unless it starts with a generator
# expression (which gives an absolute path when it names a target's file).
function(_setupldr_absolute out path base)
  if(NOT path MATCHES "^\\$<")
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE)
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
