# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 "11000435f8dc2c150d5a7c4db8ce472f38307b6b")
set(VESK_ROM_DIGEST "d0c00bfc88a4381274d667f8a8e4f98a")
set(VESK_ROM_XXH3 "0x07ba4c5dd0a07328")
set(VESK_ROM_SIZE 16777216)
set(VESK_CODE_BLOB_XXH3 "8448cfdb5a46b045")
