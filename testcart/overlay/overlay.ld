/* Front-end overlay: linked at 0 so that its relocation stream holds offsets;
 * calls into the main code use absolute addresses and need no relocation. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(Intro_Entry)

SECTIONS
{
  .overlay 0 : {
    *(.text .text.*)
    . = ALIGN(16);
    *(.rodata .rodata.*)
    . = ALIGN(16);
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
  }
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.gnu.attributes) *(.comment) *(.note*)
  }
}
