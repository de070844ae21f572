# setupldr_add_installer(<target>
#   PROGRAM <file, executable target or generator expression>
#     | FOLDER <folder> RUN <command>
#   TITLE <text>
#   OUTPUT <file>
#   [ICON <file.ico>] [VERSION_INFO <key=value>...] [EXECUTION_LEVEL <level>]
#   [NO_STARTUP_PROMPT] [LOADER <stub.exe>]
#   [COMPRESSION lzma2|zlib] [FILTER auto|x86-64|x86|none] [LEVEL <n>])
#
# Adds the custom target <target> (part of ALL) that writes the installer
# OUTPUT with `SetupLdr::sfxtool pack`. Each option is passed to the tool as
# its --option of the same name, one for one, each value as one argument
# whatever it holds; LOADER defaults to SetupLdr_STUB. The installer is
# remade when the program, the icon or the stub changes. PROGRAM may name an
# executable target (or be $<TARGET_FILE:target>): the installer then
# depends on that target. FOLDER and RUN take PROGRAM's place (sfxtool pack
# --folder --run): the generic setup program beside the loader runs RUN in
# FOLDER's files; the installer is remade when a file of FOLDER found at
# configure time changes. COMPRESSION and FILTER (FOLDER only) and LEVEL
# choose how the folder's data, or the program, are packed. Relative paths are taken
# from the current source folder, a relative OUTPUT from the current binary
# folder.
#
# The options' rules live in the tool alone: at configure time the function
# has the tool pack a throw-away installer with them (the stub standing in
# for the program), so that a value the tool refuses stops the configure
# with the tool's own message. A value that holds a generator expression
# ("$<"), and an icon or a loader that does not exist yet, are judged at
# build time. What no build command can carry is refused at configure time,
# with the option's name: a line break, or "$(NAME)" (a makefile variable),
# in any value; a ';' in a path, or a '\' in one on a host whose paths do
# not use it.
include_guard(GLOBAL)

function(setupldr_add_installer)
  set(flags NO_STARTUP_PROMPT)
  set(single PROGRAM TITLE OUTPUT ICON EXECUTION_LEVEL LOADER FOLDER RUN COMPRESSION FILTER LEVEL)
  set(multi VERSION_INFO)
  set(keywords ${flags} ${single} ${multi})
  if(ARGC EQUAL 0)
    message(FATAL_ERROR "setupldr_add_installer: no target name given")
  endif()
  set(target "${ARGV0}")
  set(where "setupldr_add_installer(${target})")
  if(target IN_LIST keywords)
    message(FATAL_ERROR "setupldr_add_installer: the first argument is the installer's "
                        "target name, not the keyword ${target}")
  endif()

  # The arguments are read one by one from ARGV<n>, never as a list: a list
  # joins or splits values that hold '[', ']', '\' or ';'. A keyword is
  # one wherever it stands, as cmake_parse_arguments takes it. The
  # VERSION_INFO items go to version_<n>.
  foreach(keyword IN LISTS keywords)
    unset(arg_${keyword})
  endforeach()
  set(version_count 0)
  set(unexpected "")
  set(missing "")
  set(open "")       # the keyword still waiting for its first value
  set(current "")    # the keyword whose values follow
  math(EXPR last "${ARGC} - 1")
  if(last GREATER_EQUAL 1)
    foreach(n RANGE 1 ${last})
      set(arg "${ARGV${n}}")
      if(arg IN_LIST keywords)
        if(open)
          list(APPEND missing ${open})
        endif()
        set(open "")
        set(current "")
        if(arg IN_LIST flags)
          set(arg_${arg} TRUE)
        else()
          set(open ${arg})
          set(current ${arg})
        endif()
      elseif(current STREQUAL "VERSION_INFO")
        set(version_${version_count} "${arg}")
        math(EXPR version_count "${version_count} + 1")
        set(open "")
      elseif(current)
        set(arg_${current} "${arg}")
        set(open "")
        set(current "")
      else()
        string(APPEND unexpected " ${arg}")
      endif()
    endforeach()
  endif()
  if(open)
    list(APPEND missing ${open})
  endif()
  if(unexpected)
    message(FATAL_ERROR "${where}: unexpected arguments:${unexpected}")
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "${where}: no value given after ${missing}")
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
    foreach(name IN ITEMS COMPRESSION FILTER)
      if(DEFINED arg_${name})
        message(FATAL_ERROR "${where}: ${name} codes FOLDER's data: give FOLDER and RUN")
      endif()
    endforeach()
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
  foreach(name IN ITEMS TITLE EXECUTION_LEVEL COMPRESSION FILTER LEVEL)
    if(DEFINED arg_${name})
      _setupldr_carried(${name} "${arg_${name}}")
    endif()
  endforeach()
  if(version_count GREATER 0)
    math(EXPR top "${version_count} - 1")
    foreach(n RANGE ${top})
      _setupldr_carried(VERSION_INFO "${version_${n}}")
    endforeach()
  endif()

  # PROGRAM: a target's name stands for its file.
  set(program "${arg_PROGRAM}")
  if(DEFINED arg_FOLDER)
    # Not judged by the trial below: it packs with a stand-in program.
    _setupldr_absolute(FOLDER folder "${arg_FOLDER}" "${CMAKE_CURRENT_SOURCE_DIR}")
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
    _setupldr_absolute(PROGRAM program "${program}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  _setupldr_absolute(OUTPUT output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  _setupldr_absolute(LOADER loader "${arg_LOADER}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(icon "")
  if(DEFINED arg_ICON)
    _setupldr_absolute(ICON icon "${arg_ICON}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()

  # The options as CMake code, each value a bracket argument (taken as it
  # is, one argument); `checked` holds those that can be judged now.
  set(options "")
  set(checked "")
  _setupldr_option(loader "${loader}")
  _setupldr_option(title "${arg_TITLE}")
  if(arg_NO_STARTUP_PROMPT)
    string(APPEND options " --no-startup-prompt")
    string(APPEND checked " --no-startup-prompt")
  endif()
  if(DEFINED arg_EXECUTION_LEVEL)
    _setupldr_option(execution-level "${arg_EXECUTION_LEVEL}")
  endif()
  set(checked_before_codec "${checked}")
  if(DEFINED arg_LEVEL)
    _setupldr_option(level "${arg_LEVEL}")
  endif()
  if(DEFINED arg_COMPRESSION)
    _setupldr_option(compression "${arg_COMPRESSION}")
  endif()
  if(DEFINED arg_FILTER)
    _setupldr_option(filter "${arg_FILTER}")
  endif()
  if(DEFINED arg_FOLDER)
    # The trial packs a program, not the folder: the codec's options are
    # judged when the installer is packed.
    set(checked "${checked_before_codec}")
  endif()
  if(icon)
    _setupldr_option(icon "${icon}")
  endif()
  if(version_count GREATER 0)
    foreach(n RANGE ${top})
      _setupldr_option(version-info "${version_${n}}")
    endforeach()
  endif()

  # The trial's loader is the stub at hand, which also stands in for the
  # program (a real PE file, small).
  set(standin "")
  if(NOT loader MATCHES "\\$<" AND EXISTS "${loader}")
    set(standin "${loader}")
  elseif(SetupLdr_STUB AND EXISTS "${SetupLdr_STUB}")
    set(standin "${SetupLdr_STUB}")
    _setupldr_bracket(quoted "--loader=${standin}")
    string(PREPEND checked " ${quoted}")
  endif()
  if(standin)
    get_target_property(sfxtool SetupLdr::sfxtool LOCATION)
    set(trial "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.options-check.exe")
    _setupldr_bracket(q_sfxtool "${sfxtool}")
    _setupldr_bracket(q_trial "--output=${trial}")
    _setupldr_bracket(q_standin "${standin}")
    cmake_language(EVAL CODE "
      execute_process(COMMAND ${q_sfxtool} pack ${checked} ${q_trial} -- ${q_standin}
                      RESULT_VARIABLE refused OUTPUT_QUIET ERROR_VARIABLE why)")
    file(REMOVE "${trial}")
    if(refused)
      string(STRIP "${why}" why)
      message(FATAL_ERROR "${where}: ${why}")
    endif()
  endif()

  if(DEFINED arg_FOLDER)
    _setupldr_carried(RUN "${arg_RUN}")
    get_filename_component(loader_dir "${loader}" DIRECTORY)
    list(APPEND program "${loader_dir}/SetupFolder.exe")
  endif()
  get_filename_component(output_dir "${output}" DIRECTORY)
  _setupldr_bracket(q_cmake "${CMAKE_COMMAND}")
  _setupldr_bracket(q_output "${output}")
  _setupldr_bracket(q_output_option "--output=${output}")
  _setupldr_bracket(q_output_dir "${output_dir}")
  _setupldr_bracket(q_comment "Packing the installer ${arg_OUTPUT}")
  _setupldr_bracket(depends "${loader}")
  if(icon)
    _setupldr_bracket(q_icon "${icon}")
    string(APPEND depends " ${q_icon}")
  endif()
  if(DEFINED arg_FOLDER)
    _setupldr_bracket(q_folder "--folder=${folder}")
    _setupldr_bracket(q_run "--run=${arg_RUN}")
    set(operand "${q_folder} ${q_run}")
    foreach(file IN LISTS program)
      _setupldr_bracket(q_file "${file}")
      string(APPEND depends " ${q_file}")
    endforeach()
  else()
    _setupldr_bracket(q_program "${program}")
    set(operand "-- ${q_program}")
    string(APPEND depends " ${q_program}")
  endif()
  _setupldr_bracket(q_target "${target}")
  cmake_language(EVAL CODE "
    add_custom_command(OUTPUT ${q_output}
      COMMAND ${q_cmake} -E make_directory ${q_output_dir}
      COMMAND $<TARGET_FILE:SetupLdr::sfxtool> pack ${options} ${q_output_option} ${operand}
      DEPENDS ${depends}
      COMMENT ${q_comment}
      VERBATIM)
    add_custom_target(${q_target} ALL DEPENDS ${q_output})")
endfunction()

# `text` as a bracket argument in `out`: CMake code that stands for exactly
# that one argument, whatever it holds.
function(_setupldr_bracket out text)
  set(eq "")
  while("${text}]" MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  # The line break right after the opening bracket is dropped by the
  # parser, so that a value's own leading characters stay as they are.
  set(${out} "[${eq}[\n${text}]${eq}]" PARENT_SCOPE)
endfunction()

# Stops the configure when the value of option `name` holds what no build
# command line can carry as it is.
function(_setupldr_carried name value)
  if(value MATCHES "[\r\n]")
    message(FATAL_ERROR "${where}: ${name} holds a line break, "
                        "which a build command cannot carry")
  endif()
  if(value MATCHES "\\$\\([A-Za-z0-9_]*\\)")
    message(FATAL_ERROR "${where}: ${name} holds '${CMAKE_MATCH_0}', "
                        "which a makefile takes for one of its variables")
  endif()
endfunction()

# Appends `--name=value` to the caller's `options` and, when it can be
# judged at configure time, to its `checked`.
function(_setupldr_option name value)
  _setupldr_bracket(quoted "--${name}=${value}")
  string(APPEND options " ${quoted}")
  if(NOT value MATCHES "\\$<" AND (NOT name MATCHES "^(icon|loader)$" OR EXISTS "${value}"))
    string(APPEND checked " ${quoted}")
  endif()
  set(options "${options}" PARENT_SCOPE)
  set(checked "${checked}" PARENT_SCOPE)
endfunction()

# The path option `name`'s `path` made absolute from `base`, unless it
# starts with a generator expression (which gives an absolute path when it
# names a target's file). A path also names a file of the build's rules,
# where CMake reads a ';' as a list's separator and a '\\' as a folder's.
function(_setupldr_absolute name out path base)
  if(path STREQUAL "")
    message(FATAL_ERROR "${where}: ${name} is empty")
  endif()
  _setupldr_carried(${name} "${path}")
  if(path MATCHES ";")
    message(FATAL_ERROR "${where}: ${name} holds a ';', "
                        "which CMake cannot keep in a file's name")
  endif()
  if(NOT CMAKE_HOST_WIN32 AND path MATCHES "\\\\")
    message(FATAL_ERROR "${where}: ${name} holds a '\\', "
                        "which CMake takes for a folder separator")
  endif()
  if(NOT path MATCHES "^\\$<")
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE)
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
