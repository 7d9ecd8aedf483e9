/* The benchmark cartridge: the test cartridge's boot code, game and data with the generated program
 * packed behind them, filling the main image (0x80016B20-0x80102750) the way a whole game does. It is
 * built, translated and compiled, never run, so the address table's places do not apply. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(Boot_Entry)

SECTIONS
{
  .boot 0x80000400 : {
    KEEP(*(.fixed.Boot_Entry))
    */obj/boot/*.o(.text .text.* .fixed.*)
    */obj/boot/*.o(.rodata .rodata.* .data .data.*)
  }
  _boot_image_end = .;
  ASSERT(_boot_image_end <= 0x80012F70, "boot image too large")

  .boot.bss 0x80012F70 (NOLOAD) : {
    _boot_bss_start = .;
    */obj/boot/*.o(.bss .bss.* COMMON)
    . = ALIGN(16);
    . += 0x1000;
    _boot_stack_top = .;
    _boot_bss_end = .;
  }

  .main 0x80016B20 : {
    */obj/game/*.o(.text .text.*)
    KEEP(*(.fixed.*))
    */bigcart/obj/*.o(.text .text.*)
    *(.rodata .rodata.* .data .data.*)
  }
  _main_image_end = .;
  ASSERT(_main_image_end <= 0x80102750, "main image too large")

  .main.bss 0x80102750 (NOLOAD) : {
    _main_bss_start = .;
    *(.bss .bss.* COMMON .fixedbss.* .bigbss)
    . = ALIGN(16);
    _main_bss_end = .;
  }
  ASSERT(_main_bss_end <= 0x80400000, "main BSS reaches the staging buffer")

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.gnu.attributes) *(.comment) *(.note*)
  }
}
