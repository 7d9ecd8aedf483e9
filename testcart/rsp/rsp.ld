/* RSP programs: text runs from IMEM 0x080, data is loaded at DMEM 0x000. */
OUTPUT_ARCH(mips)
ENTRY(aspMain)
SECTIONS
{
  .text 0x04001080 : { *(.text*) }
  .data 0x04000000 : { *(.data*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.gnu.attributes) *(.comment) *(.note*) *(.bss*) }
}
