# Checks the stub's link map after the link, for what the stub's own entry
# point (src/app/WinMain.cpp) relies on in place of the C runtime's start-up
# code, and for the C++ exception runtime that the stub is built without.
# This machine cannot run the 32-bit stub, so these are checked here.
# Usage: cmake -DMAP=<map> -DEXE=<exe> -P StubMapCheck.cmake
# Fails the build, removing the stub, when a line of the map matches
# `regex`; the message names the first such line.
function(refuse regex why)
  file(STRINGS "${MAP}" found REGEX "${regex}")
  if(found)
    list(GET found 0 first)
    string(STRIP "${first}" first)
    file(REMOVE "${EXE}")
    message(FATAL_ERROR "${EXE}: ${why} (${first})")
  endif()
endfunction()

# No runtime pseudo-relocation (something imported by reference and patched
# at start-up): nothing applies them, the image would jump into its import
# table. Define the symbol in src/app/StubRuntime.cpp or import it properly.
refuse("_fu[0-9]+_" "runtime pseudo-relocation in the stub")

# No static constructor or destructor list entry: nothing runs them (the
# entry point calls no __main). Make the object constant-initialised, or a
# static local.
refuse("^ \\.[cd]tors" "a static constructor or destructor in the stub")

# No C++ exception runtime: the DWARF unwinder, the personality routines,
# the exception allocator and the demangler come back as soon as something
# throws, catches, or names std::terminate (src/app/StubRuntime.cpp replaces
# what the library would bring them with). The map names every archive
# member that was linked, and why.
refuse("unwind-dw2|unwind-seh|unwind-sjlj|eh_personality|__gxx_personality|__gcc_personality|cp-demangle|eh_alloc|eh_throw|eh_terminate|__cxa_throw|_Unwind_"
       "the C++ exception runtime is back in the stub")

# No unwind tables left: nothing reads them.
refuse("^ \\.eh_frame " "unwind tables in the stub")
