# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 "571516f05ff2eafd3d8fc49d0874d78c59fa1a2c")
set(VESK_ROM_DIGEST "b954fc31eb54fc89bb93c865d2ad8629")
set(VESK_ROM_XXH3 "0xc45d80b527fee72f")
set(VESK_ROM_SIZE 16777216)
set(VESK_CODE_BLOB_XXH3 "74585aacc7481c7b")
