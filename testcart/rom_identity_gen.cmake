# Writes the identity of the test cartridge's ROM as CMake variables:
#   cmake -DROM=<rom> -DHASHES=<rom_hashes.txt> -DOUT=<file> -P rom_identity_gen.cmake
# The digest is the 32-digit MD5 of the image.
file(SHA1 ${ROM} sha1)
file(MD5 ${ROM} md5)
file(STRINGS ${HASHES} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^xxh3 ([0-9a-f]+)$")
    set(xxh3 ${CMAKE_MATCH_1})
  elseif(line MATCHES "^blob_xxh3 ([0-9a-f]+)$")
    set(blob ${CMAKE_MATCH_1})
  elseif(line MATCHES "^ucode_text (0x[0-9A-F]+) (0x[0-9A-F]+)$")
    set(text_size ${CMAKE_MATCH_1})
    set(text_hash ${CMAKE_MATCH_2})
  elseif(line MATCHES "^ucode_data (0x[0-9A-F]+) (0x[0-9A-F]+)$")
    set(data_size ${CMAKE_MATCH_1})
    set(data_hash ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT xxh3 OR NOT blob OR NOT text_hash OR NOT data_hash)
  message(FATAL_ERROR "${HASHES} lacks the ROM's hashes")
endif()
file(SIZE ${ROM} size)
set(text "# Identity of the test cartridge's ROM (build/testcart/vesk3-test.z64), read by the root
# CMakeLists.txt for the host's version record. After changing the cartridge, run
# `ninja testcart_update_identity`; the testcart tests fail while this file is stale.
set(VESK_ROM_SHA1 \"${sha1}\")
set(VESK_ROM_DIGEST \"${md5}\")
set(VESK_ROM_XXH3 \"0x${xxh3}\")
set(VESK_ROM_SIZE ${size})
set(VESK_CODE_BLOB_XXH3 \"${blob}\")
# The placeholder graphics microcode (family F3DEX2) as the renderer identifies it: size and XXH3-64
# of its text and data segments as they lie in RDRAM (32-bit words in host byte order).
set(VESK_TESTCART_UCODE_TEXT_SIZE ${text_size})
set(VESK_TESTCART_UCODE_TEXT_XXH3 ${text_hash})
set(VESK_TESTCART_UCODE_DATA_SIZE ${data_size})
set(VESK_TESTCART_UCODE_DATA_XXH3 ${data_hash})
")
file(WRITE ${OUT} "${text}")
