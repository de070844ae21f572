/* Section layout of the 32-bit stub, in place of ld's default script (which
   gives every kind of data a section of its own, each padded to 512 bytes
   in the file). The stub has no start-up code, no constructors, no thread-
   local data and no unwind tables, so only these sections remain:

   .text   code                                          read, execute
   .rdata  constants                                     read
   .idata  the import table, then the initialized data   read, write
   .bss    zero-initialized data (no bytes in the file)  read, write
   .rsrc   resources (read-only after the link)          read
   .reloc  base relocations                              read, discardable

   ld finds the import directory at the start of the section named .idata,
   so the import table begins it; the few bytes of initialized data (zlib's
   first-use flag) follow it rather than take a 512-byte section alone. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .idata BLOCK(__section_alignment__) :
  {
    /* The order the loader and ld's import libraries expect. */
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    *(.data)
    *(SORT(.data$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
