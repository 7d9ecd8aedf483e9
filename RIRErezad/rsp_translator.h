// Translation of a scalar RSP program (IMEM text) into one C++ function over DMEM and RDRAM.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace RIRErezad
{

struct RspProgram
{
  std::span<const uint8_t> text; // big-endian instruction words as they lie in the code blob
  uint32_t text_address = 0;     // where the text runs (SP address space, IMEM at 0x04001000)
  std::string function;          // name of the generated function
};

// Writes the C++ source into out. False with a one-line reason in error for an instruction that is not part of
// the scalar set this translator knows (vector instructions included), a branch in a delay slot or a jump that
// leaves the text.
bool translate_rsp_program(const RspProgram& program, std::string& out, std::string& error);

} // namespace RIRErezad
