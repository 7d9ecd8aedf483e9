# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 "0eb6fd062d007894af275b5274998e1f56318343")
set(VESK_ROM_DIGEST "6acea5538d3b8c44bed25711917e263e")
set(VESK_ROM_XXH3 "0x21fe9aff0e0904e0")
set(VESK_ROM_SIZE 16777216)
set(VESK_CODE_BLOB_XXH3 "ba3a69a4badff2b6")
# The placeholder graphics microcode (family F3DEX2) as the renderer identifies it: size and XXH3-64
# of its text and data segments as they lie in RDRAM (32-bit words in host byte order).
set(VESK_TESTCART_UCODE_TEXT_SIZE 0x1000)
set(VESK_TESTCART_UCODE_TEXT_XXH3 0xF3A5B665967AF8F6)
set(VESK_TESTCART_UCODE_DATA_SIZE 0x400)
set(VESK_TESTCART_UCODE_DATA_XXH3 0x8F97534E39D8F087)
