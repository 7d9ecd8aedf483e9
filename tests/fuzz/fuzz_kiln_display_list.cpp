// libFuzzer harness: the input is a display list and a raw RDP command range in a small RDRAM image.
// Build and run with scripts/fuzz.sh.
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/textures/TMEMHash.h"
#include "tests/kiln/hle/StandInMicrocode.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t RDRAMSize = 0x20000;
constexpr uint32_t ListAddress = 0x8000;

struct Harness
{
  std::vector<uint8_t> rdram = std::vector<uint8_t>(RDRAMSize, 0);
  Kiln::GBIDatabase database = KilnTest::installStandInMicrocode(rdram);
  std::vector<uint8_t> microcode = std::vector<uint8_t>(rdram.begin(), rdram.begin() + ListAddress);
  uint32_t mi = 0;
  Kiln::State state{rdram.data(), RDRAMSize, &mi, [] {}};
  Kiln::DisplayListInterpreter interpreter{database};
  Kiln::Workload workload;
  Kiln::UserConfiguration developer;

  Harness()
  {
    developer.developerMode = true;
    interpreter.gbiManager.setFamilySetup(Kiln::GBIFamily::F3DEX2, &KilnTest::standInFamilySetup);
    interpreter.setState(&state);
    interpreter.commandLimit = 1 << 16;
    state.setWorkload(&workload);
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Harness h;
  std::memcpy(h.rdram.data(), h.microcode.data(), h.microcode.size());
  std::memset(h.rdram.data() + ListAddress, 0, RDRAMSize - ListAddress);
  const size_t copied = std::min<size_t>(size, RDRAMSize - ListAddress);
  std::memcpy(h.rdram.data() + ListAddress, data, copied);

  const bool developerMode = size > 0 && (data[0] & 1) != 0;
  static const Kiln::EmulatorConfiguration s_emulator;
  static const Kiln::EnhancementConfiguration s_enhancement;
  static const Kiln::UserConfiguration s_user;
  h.state.setConfigurations(developerMode ? &h.developer : &s_user, &s_emulator, &s_enhancement);

  h.workload.begin(0);
  h.state.reset();
  h.interpreter.loadUCodeGBI(KilnTest::TextAddress, KilnTest::DataAddress, true);
  auto* list = reinterpret_cast<Kiln::DisplayList*>(h.rdram.data() + ListAddress);
  h.interpreter.processDisplayList(ListAddress, list);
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
