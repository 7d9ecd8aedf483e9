/* Test cartridge layout. Every symbol of the port's address table for this
 * code class sits in a section of its own at its address; the rest of the code
 * and data fills the gaps. An overflowing gap fails the link (overlapping
 * sections). Images: boot 0x80000400-0x80012F70 (ROM 0x1000), main
 * 0x80016B20-0x80102750 (ROM 0x13B70, stored as ERZ chunks). */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(Boot_Entry)

SECTIONS
{
  .boot 0x80000400 : {
    KEEP(*(.fixed.Boot_Entry))
    */obj/boot/libc.o(.text .text.*)
  }
  .boot.Boot_Main 0x80000870 : {
    KEEP(*(.fixed.Boot_Main))
  }
  .boot.Boot_PioCopy 0x80000AB4 : {
    KEEP(*(.fixed.Boot_PioCopy))
  }
  .boot.Erz_Unpack 0x80000B1C : {
    KEEP(*(.fixed.Erz_Unpack))
  }
  .boot.Erz_UnpackMethod2 0x80000C50 : {
    KEEP(*(.fixed.Erz_UnpackMethod2))
  }
  .boot.Erz_UnpackMethod1 0x80001340 : {
    KEEP(*(.fixed.Erz_UnpackMethod1))
    */obj/boot/*.o(.text .text.*)
  }
  .boot.vesk_osSetEventMesg 0x80002F20 : {
    KEEP(*(.fixed.vesk_osSetEventMesg))
  }
  .boot.vesk_osPiRawStartDma 0x80004890 : {
    KEEP(*(.fixed.vesk_osPiRawStartDma))
  }
  .boot.vesk_osContGetQuery 0x800075B4 : {
    KEEP(*(.fixed.vesk_osContGetQuery))
  }
  .boot.vesk_osAiGetStatus 0x80011A40 : {
    KEEP(*(.fixed.vesk_osAiGetStatus))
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
  ASSERT(_boot_bss_end <= 0x80016B20, "boot BSS reaches the main image")

  .main 0x80016B20 : {
    */obj/game/*.o(.text .text.*)
  }
  .main.gTextExpansionFound 0x8001EDC8 : {
    KEEP(*(.fixed.gTextExpansionFound))
  }
  .main.gTextExpansionNotFound 0x8001EDE0 : {
    KEEP(*(.fixed.gTextExpansionNotFound))
    */obj/game/*.o(.rodata .rodata.*)
  }
  .main.SceneObjects_Draw 0x80031D44 : {
    KEEP(*(.fixed.SceneObjects_Draw))
  }
  .main.World_SetVisibilityInBox 0x80032C88 : {
    KEEP(*(.fixed.World_SetVisibilityInBox))
  }
  .main.World_DrawItems 0x80041F2C : {
    KEEP(*(.fixed.World_DrawItems))
  }
  .main.World_DrawDeferredItems 0x800424B8 : {
    KEEP(*(.fixed.World_DrawDeferredItems))
  }
  .main.World_FindItem 0x800436F0 : {
    KEEP(*(.fixed.World_FindItem))
  }
  .main.Cop2_GteLoad 0x80045B00 : {
    KEEP(*(.fixed.Cop2_GteLoad))
  }
  .main.Level_IsSelectable 0x80058114 : {
    KEEP(*(.fixed.Level_IsSelectable))
  }
  .main.Cheat_IsOn 0x8005900C : {
    KEEP(*(.fixed.Cheat_IsOn))
  }
  .main.Trig_SkipCommand 0x800A5CDC : {
    KEEP(*(.fixed.Trig_SkipCommand))
  }
  .main.Mem_Alloc 0x800B811C : {
    KEEP(*(.fixed.Mem_Alloc))
  }
  .main.GameEntry 0x800BACB8 : {
    KEEP(*(.fixed.GameEntry))
  }
  .main.Gfx_SetupCourse 0x800BD270 : {
    KEEP(*(.fixed.Gfx_SetupCourse))
  }
  .main.MsgBox_SetText 0x800C4624 : {
    KEEP(*(.fixed.MsgBox_SetText))
  }
  .main.View_SetFrustum 0x800C557C : {
    KEEP(*(.fixed.View_SetFrustum))
  }
  .main.View_ComputeCullPlanes 0x800C6078 : {
    KEEP(*(.fixed.View_ComputeCullPlanes))
  }
  .main.Mesh_PassBegin 0x800C98F0 : {
    KEEP(*(.fixed.Mesh_PassBegin))
  }
  .main.Mesh_PassEnd 0x800C9910 : {
    KEEP(*(.fixed.Mesh_PassEnd))
  }
  .main.Mesh_QueueEmit 0x800CAA20 : {
    KEEP(*(.fixed.Mesh_QueueEmit))
  }
  .main.Pi_DmaThread 0x800D3F04 : {
    KEEP(*(.fixed.Pi_DmaThread))
  }
  .main.Music_LoadSong 0x800D6B44 : {
    KEEP(*(.fixed.Music_LoadSong))
  }
  .main.gWorldFarCache 0x800E0AF8 : {
    KEEP(*(.fixed.gWorldFarCache))
  }
  .main.gRunActive 0x800E0D20 : {
    KEEP(*(.fixed.gRunActive))
  }
  .main.gWorldItems 0x800E23D4 : {
    KEEP(*(.fixed.gWorldItems))
  }
  .main.gFarPlane 0x800E9D20 : {
    KEEP(*(.fixed.gFarPlane))
  }
  .main.gDeferredItemCount 0x800EA4AC : {
    KEEP(*(.fixed.gDeferredItemCount))
  }
  .main.gTimeScale 0x800ED870 : {
    KEEP(*(.fixed.gTimeScale))
  }
  .main.gSkater 0x800EF3AC : {
    KEEP(*(.fixed.gSkater))
  }
  .main.gSControl 0x800EF794 : {
    KEEP(*(.fixed.gSControl))
  }
  .main.gTrgNodes 0x800F7964 : {
    KEEP(*(.fixed.gTrgNodes))
  }
  .main.gTrgNodeCount 0x800F7968 : {
    KEEP(*(.fixed.gTrgNodeCount))
  }
  .main.gDlFrame 0x800FC798 : {
    KEEP(*(.fixed.gDlFrame))
  }
  .main.gDlHead 0x800FCB84 : {
    KEEP(*(.fixed.gDlHead))
  }
  .main.gRenderer 0x800FEDD8 : {
    KEEP(*(.fixed.gRenderer))
  }
  .main.gModelDistanceScale 0x800FEE84 : {
    KEEP(*(.fixed.gModelDistanceScale))
    */obj/game/*.o(.data .data.*)
  }
  _main_image_end = .;
  ASSERT(_main_image_end <= 0x80102750, "main image too large")

  .main.bss 0x80102750 (NOLOAD) : {
    _main_bss_start = .;
    */obj/game/*.o(.bss .bss.* COMMON)
  }
  .main.gDlBufSize 0x80105C14 (NOLOAD) : {
    KEEP(*(.fixedbss.gDlBufSize))
  }
  .main.gDlBufs 0x80105C30 (NOLOAD) : {
    KEEP(*(.fixedbss.gDlBufs))
  }
  .main.gMtxPools 0x80105C38 (NOLOAD) : {
    KEEP(*(.fixedbss.gMtxPools))
  }
  .main.gMtxCap 0x80105C44 (NOLOAD) : {
    KEEP(*(.fixedbss.gMtxCap))
  }
  .main.gVtxPools 0x80105C50 (NOLOAD) : {
    KEEP(*(.fixedbss.gVtxPools))
  }
  .main.gVtxCap 0x80105C60 (NOLOAD) : {
    KEEP(*(.fixedbss.gVtxCap))
  }
  .main.gMusNumChannels 0x80105E00 (NOLOAD) : {
    KEEP(*(.fixedbss.gMusNumChannels))
  }
  .main.gMusChannels 0x80105E08 (NOLOAD) : {
    KEEP(*(.fixedbss.gMusChannels))
  }
  .main.bigbss (NOLOAD) : {
    *(.bigbss)
    . = ALIGN(16);
    _main_bss_end = .;
  }
  ASSERT(_main_bss_end <= 0x80400000, "main BSS reaches the staging buffer")

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.gnu.attributes) *(.comment) *(.note*)
  }
}
