/* Layout of the differential test programs: code, read-only data, data and bss in one block from TEXT_BASE. */
ENTRY(_start)
SECTIONS
{
  . = TEXT_BASE;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  .MIPS.abiflags : { *(.MIPS.abiflags) }
  /DISCARD/ : { *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.MIPS.options) }
}
