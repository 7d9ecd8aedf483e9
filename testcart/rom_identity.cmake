# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 "f9cbac566f6760ac95e59934d7de14a6c0bd0785")
set(VESK_ROM_DIGEST "11ebebc10b3573a76dff01e185bc1f90")
set(VESK_ROM_XXH3 "0xce415cc487cfd16b")
set(VESK_ROM_SIZE 16777216)
set(VESK_CODE_BLOB_XXH3 "a84bf11d4b5e73f4")
# The placeholder graphics microcode (family F3DEX2) as the renderer identifies it: size and XXH3-64
# of its text and data segments as they lie in RDRAM (32-bit words in host byte order).
set(VESK_TESTCART_UCODE_TEXT_SIZE 0x1000)
set(VESK_TESTCART_UCODE_TEXT_XXH3 0xF3A5B665967AF8F6)
set(VESK_TESTCART_UCODE_DATA_SIZE 0x400)
set(VESK_TESTCART_UCODE_DATA_XXH3 0x8F97534E39D8F087)
