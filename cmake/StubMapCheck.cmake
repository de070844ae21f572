# Checks the stub's link map after the link, for what the stub's own entry
# point (src/app/WinMain.cpp) relies on in place of the C runtime's start-up
# code. This machine cannot run the 32-bit stub, so these are checked here.
# Usage: cmake -DMAP=<map> -DEXE=<exe> -P StubMapCheck.cmake
function(fail why)
  file(REMOVE "${EXE}")
  message(FATAL_ERROR "${EXE}: ${why}")
endfunction()

# No runtime pseudo-relocation (something imported by reference and patched
# at start-up): nothing applies them, the image would jump into its import
# table. Define the symbol in src/app/StubRuntime.cpp or import it properly.
file(STRINGS "${MAP}" fixups REGEX "_fu[0-9]+_")
if(fixups)
  list(GET fixups 0 first)
  string(STRIP "${first}" first)
  fail("runtime pseudo-relocation in the stub (${first})")
endif()

# DWARF unwinding (32-bit): the unwind tables start with crtbegin.o's and end
# with crtend.o's terminator, and crtend.o's constructor, which __main runs,
# registers them. Without that, no exception is ever caught.
file(STRINGS "${MAP}" frames REGEX "^ \\.eh_frame ")
if(frames)
  list(GET frames 0 head)
  list(GET frames -1 tail)
  if(NOT head MATCHES "crtbegin\\.o$" OR NOT tail MATCHES "crtend\\.o$")
    fail("unwind tables not framed by crtbegin.o and crtend.o")
  endif()
  file(STRINGS "${MAP}" ctors REGEX "^ \\.ctors\\.65535 .*crtend\\.o$")
  if(NOT ctors)
    fail("crtend.o's constructor (unwind table registration) is missing")
  endif()
endif()
