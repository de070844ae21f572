# Fails the stub's build when its link map shows runtime pseudo-relocations
# (data or functions imported by reference and patched at start-up): the
# stub has no C runtime start-up code to apply them (src/app/WinMain.cpp),
# so such an image would jump into its import table.
# Usage: cmake -DMAP=<map> -DEXE=<exe> -P StubMapCheck.cmake
file(STRINGS "${MAP}" fixups REGEX "_fu[0-9]+_")
if(fixups)
  file(REMOVE "${EXE}")
  list(GET fixups 0 first)
  string(STRIP "${first}" first)
  message(FATAL_ERROR "runtime pseudo-relocation in the stub (${first}): define the symbol "
                      "in src/app/StubRuntime.cpp or import it properly")
endif()
