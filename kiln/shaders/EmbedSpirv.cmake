# cmake -DINPUT=<file.spv> -DOUTPUT=<file.inc> -DNAME=<array name> -P EmbedSpirv.cmake
# Writes the SPIR-V words of INPUT as a uint32_t array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR remainder "${length} % 8")
if(NOT remainder EQUAL 0 OR length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a whole number of SPIR-V words")
endif()
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
string(REGEX REPLACE "((0x[0-9a-f]+u,){8})" "\\1\n" words "${words}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\nconst uint32_t ${NAME}[] = {\n${words}\n};\n")
