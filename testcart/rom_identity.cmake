# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 "b63e4fa80c8807640365c6d58acac99435b20d99")
set(VESK_ROM_DIGEST "5dd36c9a279061ce8529561888c20eff")
set(VESK_ROM_XXH3 "0x9f49925f53143f5f")
set(VESK_ROM_SIZE 16777216)
set(VESK_CODE_BLOB_XXH3 "6a591e62e77be234")
# The placeholder graphics microcode (family F3DEX2) as the renderer identifies it: size and XXH3-64
# of its text and data segments as they lie in RDRAM (32-bit words in host byte order).
set(VESK_TESTCART_UCODE_TEXT_SIZE 0x1000)
set(VESK_TESTCART_UCODE_TEXT_XXH3 0xF3A5B665967AF8F6)
set(VESK_TESTCART_UCODE_DATA_SIZE 0x400)
set(VESK_TESTCART_UCODE_DATA_XXH3 0x8F97534E39D8F087)
# The same for the placeholder background microcode (family S2DEX2).
set(VESK_TESTCART_BG_UCODE_TEXT_SIZE 0x1000)
set(VESK_TESTCART_BG_UCODE_TEXT_XXH3 0xFDFEBB25F342A7CA)
set(VESK_TESTCART_BG_UCODE_DATA_SIZE 0x400)
set(VESK_TESTCART_BG_UCODE_DATA_XXH3 0xD6064E448FAE3656)
