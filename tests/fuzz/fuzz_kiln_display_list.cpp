// libFuzzer harness: the input is a display list and a raw RDP command range in a small RDRAM image. Bits 1-7
// of the first byte pick the command family, bit 0 developer mode. Build and run with scripts/fuzz.sh.
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/textures/TMEMHash.h"
#include "tests/kiln/hle/StandInMicrocode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t RDRAMSize = 0x20000;
constexpr uint32_t ListAddress = 0x8000;
// Each family takes 0x800 text bytes and 0x400 data bytes; ten families end at 10 * 0xC00 =
// 0x7800, still below ListAddress.
constexpr uint32_t MicrocodeStride = 0xC00;

constexpr std::array<Kiln::GBIFamily, 10> s_families = {
    Kiln::GBIFamily::F3DEX2,      Kiln::GBIFamily::F3D,   Kiln::GBIFamily::F3DGE007, Kiln::GBIFamily::F3DPD,
    Kiln::GBIFamily::F3DWaveRace, Kiln::GBIFamily::F3DEX, Kiln::GBIFamily::F3DZEX2,  Kiln::GBIFamily::S2DEX,
    Kiln::GBIFamily::S2DEX2,      Kiln::GBIFamily::L3DEX2};

// One stand-in microcode per family: a text segment and a data segment of its own pattern.
Kiln::GBIDatabase installFamilies(std::vector<uint8_t>& rdram)
{
  // Static, so the pointers the database keeps to these entries stay valid after the function
  // returns.
  static std::array<Kiln::GBIInfo, s_families.size()> s_infos;
  Kiln::GBIDatabase database;
  for (uint32_t i = 0; i < s_families.size(); i++)
  {
    s_infos[i] = {"Stand-in", s_families[i], Kiln::GBIFlags::SpecialMVP, true};
    const uint32_t text = i * MicrocodeStride;
    // Seeds differ by family (0x100 + i for text, 0x900 + i for data), and the database holds each
    // segment's size and hash.
    KilnTest::fillPattern(rdram, text, 0x800, 0x100 + i);
    KilnTest::fillPattern(rdram, text + 0x800, 0x400, 0x900 + i);
    database.text.push_back({0x800, KilnTest::hashRDRAM(rdram, text, 0x800), {&s_infos[i]}});
    database.data.push_back({0x400, KilnTest::hashRDRAM(rdram, text + 0x800, 0x400), {&s_infos[i]}});
  }
  return database;
}

struct Harness
{
  // Members initialise in declaration order: rdram must exist before installFamilies fills it, and
  // microcode copies its first 0x8000 bytes only after that.
  std::vector<uint8_t> rdram = std::vector<uint8_t>(RDRAMSize, 0);
  Kiln::GBIDatabase database = installFamilies(rdram);
  std::vector<uint8_t> microcode = std::vector<uint8_t>(rdram.begin(), rdram.begin() + ListAddress);
  uint32_t mi = 0;
  Kiln::State state{rdram.data(), RDRAMSize, &mi, [] {}};
  Kiln::DisplayListInterpreter interpreter{database};
  Kiln::Workload workload;
  Kiln::UserConfiguration developer;

  Harness()
  {
    developer.developerMode = true;
    interpreter.setState(&state);
    // Caps the commands one list may run, so a list that jumps back on itself still ends.
    interpreter.commandLimit = 1 << 16;
    state.submitter.setWorkload(&workload);
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Built once; each run restores the microcode area and zeroes the list area, so nothing from the
  // last input carries over.
  static Harness h;
  std::memcpy(h.rdram.data(), h.microcode.data(), h.microcode.size());
  std::memset(h.rdram.data() + ListAddress, 0, RDRAMSize - ListAddress);
  // Inputs longer than 0x18000 bytes are cut to fit.
  const size_t copied = std::min<size_t>(size, RDRAMSize - ListAddress);
  std::memcpy(h.rdram.data() + ListAddress, data, copied);

  const bool developerMode = size > 0 && (data[0] & 1) != 0;
  static const Kiln::EmulatorConfiguration s_emulator;
  static const Kiln::EnhancementConfiguration s_enhancement;
  static const Kiln::UserConfiguration s_user;
  h.state.setConfigurations(developerMode ? &h.developer : &s_user, &s_emulator, &s_enhancement);

  h.workload.begin(0);
  h.state.reset();
  // For example, a first byte of 0x0B sets developer mode (bit 0) and picks family (0x0B >> 1) %
  // 10 = 5, F3DEX.
  const uint32_t family = size > 0 ? (data[0] >> 1) % s_families.size() : 0;
  // Text and data addresses follow the layout above: family 5 gives 0x3C00 and 0x4400.
  h.interpreter.loadUCodeGBI(family * MicrocodeStride, family * MicrocodeStride + 0x800, true);
  auto* list = reinterpret_cast<Kiln::DisplayList*>(h.rdram.data() + ListAddress);
  h.interpreter.processDisplayList(ListAddress, list);
  // Records are 8 bytes, rounded up: 20 bytes give 3 records, split into [list, list + 1) and
  // [list + 1, list + 3) by the two calls.
  const size_t records = (copied + 7) / 8;
  h.interpreter.processRDPCommands(ListAddress, list, list + records / 2);
  h.interpreter.processRDPCommands(ListAddress, list + records / 2, list + records);
  // The replay belongs to the frame's end; a few loads cover its paths.
  const size_t replays = std::min<size_t>(h.workload.drawData.loadOperations.size(), 64);
  for (size_t i = 0; i < replays; i++)
  {
    const Kiln::LoadOperation& operation = h.workload.drawData.loadOperations[i];
    h.state.rdp->replayLoad(operation);
    const Kiln::LoadTile& tile = operation.tile;
    Kiln::hashTMEM(h.state.rdp->TMEM.data(), tile, tile.lrs, tile.lrt, operation.uls, operation.ult & 7);
  }
  h.state.fullSync();
  return 0;
}
