# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 "f5ee7d18986a81153797a50fee52a33324beaf49")
set(VESK_ROM_DIGEST "0d73d699be2e326e9df812e0edfff032")
set(VESK_ROM_XXH3 "0xa4202f2f3467902e")
set(VESK_ROM_SIZE 16777216)
set(VESK_CODE_BLOB_XXH3 "d1df3e1e9af9ee8e")
# The placeholder graphics microcode (family F3DEX2) as the renderer identifies it: size and XXH3-64
# of its text and data segments as they lie in RDRAM (32-bit words in host byte order).
set(VESK_TESTCART_UCODE_TEXT_SIZE 0x1000)
set(VESK_TESTCART_UCODE_TEXT_XXH3 0xF3A5B665967AF8F6)
set(VESK_TESTCART_UCODE_DATA_SIZE 0x400)
set(VESK_TESTCART_UCODE_DATA_XXH3 0x8F97534E39D8F087)
