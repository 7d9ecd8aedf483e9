// A host function table of recording stand-ins for running the translated cartridge without the runtime: the
// libultra entry points only record their calls, the boot hooks copy from the ROM image and unpack with the
// host's ERZ decoder, and the lookup services use the loaded library's section table.
#pragma once

#include "tests/V64Orevad/program/cartridge_fixture.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vesk::programs_test
{

struct HostStubs
{
  const std::vector<uint8_t>* rom = nullptr;
  std::vector<std::string> calls;                 // names of the host functions called, in order
  std::vector<std::array<uint32_t, 4>> arguments; // a0..a3 of each call (zero for the special stand-ins)
  std::vector<std::string> failures;              // fatal calls (unknown function, break, switch error, pause)
  std::map<uint32_t, xrt_func*> functions;
  std::vector<uint32_t> erz_methods; // header method of each container the ERZ hook unpacked
  std::vector<uint32_t> erz_arguments;
  bool hook_result = false; // what the decline and answer hooks report
  uint32_t last_a2 = 0;

  void reset();
  // The function map as the runtime fills it: each section at its link address.
  void map_sections(const vesk_glue::Descriptor& descriptor);
  size_t count(const std::string& name) const;
};

HostStubs& host_stubs();
const vesk_glue::HostFunction* host_stub_table();

// A fresh boot context: zero registers, odd float registers as the upper halves (FR clear).
xrt_context boot_context();

} // namespace vesk::programs_test
