#include "kiln/hle/State.h"

#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/GBI.h"
#include "kiln/hle/RenderToRAM.h"
#include "kiln/textures/TextureCache.h"

namespace Kiln
{
namespace
{
const UserConfiguration s_defaultUserConfig;
const EmulatorConfiguration s_defaultEmulatorConfig;
const EnhancementConfiguration s_defaultEnhancementConfig;
} // namespace

const char* displayListStopText(DisplayListStop stop)
{
  switch (stop)
  {
  case DisplayListStop::LeftRDRAM:
    return "the command address left RDRAM";
  case DisplayListStop::ReturnStackFull:
    return "display list calls nested too deeply";
  case DisplayListStop::CommandLimit:
    return "too many commands (no end command or a loop)";
  case DisplayListStop::NoMicrocode:
    return "no command table for the task's microcode";
  default:
    return "no reason";
  }
}

State::State(uint8_t* rdram, uint32_t rdramSize, uint32_t* miIntrRegister, InterruptCheck checkInterrupts)
    : rdram(rdram), rdramSize(rdramSize), miIntrRegister(miIntrRegister), checkInterrupts(checkInterrupts),
      userConfig(&s_defaultUserConfig), emulatorConfig(&s_defaultEmulatorConfig),
      enhancementConfig(&s_defaultEnhancementConfig)
{
  returnStack.reserve(MaxReturnDepth);
  rdp = std::make_unique<RDP>(this);
  rsp = std::make_unique<RSP>(this);
  framebufferManager = std::make_unique<FramebufferManager>();
  framebufferManager->rdramSize = rdramSize;
  reset();
}

State::~State() = default;

void State::setConfigurations(const UserConfiguration* user, const EmulatorConfiguration* emulator,
                              const EnhancementConfiguration* enhancement)
{
  userConfig = user;
  emulatorConfig = emulator;
  enhancementConfig = enhancement;
}

void State::reset()
{
  displayListAddress = 0;
  displayListCounter = 0;
  frameCounter = 0;
  lastWorkloadIndex = 0;
  drawCallGroup = OpenGroup();
  ramCheck = true;
  rdp->reset();
  rsp->reset();

  // Key and convert values stay; the first draw copies them anyway.
  const DrawCall previous = drawCall;
  drawCall = DrawCall();
  std::copy(std::begin(previous.rdpParams.keyCenter), std::end(previous.rdpParams.keyCenter),
            drawCall.rdpParams.keyCenter);
  std::copy(std::begin(previous.rdpParams.keyScale), std::end(previous.rdpParams.keyScale),
            drawCall.rdpParams.keyScale);
  std::copy(std::begin(previous.rdpParams.convertK), std::end(previous.rdpParams.convertK),
            drawCall.rdpParams.convertK);
  changeMask = Change::ResetMask;
}

void State::dpInterrupt()
{
  *miIntrRegister |= 0x20;
  checkInterrupts();
}

void State::spInterrupt()
{
  *miIntrRegister |= 0x01;
  checkInterrupts();
}

bool State::pushReturnAddress(DisplayList* address)
{
  if (returnStack.size() >= MaxReturnDepth)
  {
    return false;
  }
  returnStack.push_back(address);
  return true;
}

DisplayList* State::popReturnAddress()
{
  if (returnStack.empty())
  {
    return nullptr;
  }
  DisplayList* address = returnStack.back();
  returnStack.pop_back();
  return address;
}

bool State::inRDRAM(const void* pointer, size_t bytes) const
{
  const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t base = reinterpret_cast<uintptr_t>(rdram);
  return p >= base && bytes <= rdramSize && p - base <= rdramSize - bytes;
}

void State::stopDisplayList(DisplayList** cursor, DisplayListStop reason)
{
  stopReason = reason;
  *cursor = nullptr;
}

void State::branchDisplayList(DisplayList** cursor, uint32_t address)
{
  address &= ~7u;
  if (!holdsRDRAM(address, sizeof(DisplayList)))
  {
    stopDisplayList(cursor, DisplayListStop::LeftRDRAM);
    return;
  }
  // The loop's step lands on the target.
  *cursor = reinterpret_cast<DisplayList*>(fromRDRAM(address)) - 1;
}

void State::callDisplayList(DisplayList** cursor, uint32_t address)
{
  if (!pushReturnAddress(*cursor))
  {
    stopDisplayList(cursor, DisplayListStop::ReturnStackFull);
    return;
  }
  branchDisplayList(cursor, address);
}

void State::endDisplayList(DisplayList** cursor)
{
  *cursor = popReturnAddress();
}

void State::setTexcoordWrapPeriod(int16_t s, int16_t t)
{
  texcoordWrapPeriod[0] = float(s) * 0.25f;
  texcoordWrapPeriod[1] = float(t) * 0.25f;
}

void State::setExtendedOpcode(uint8_t opcode)
{
  interpreter->extendedOpcode = opcode;
}

void State::disableExtendedGBI()
{
  interpreter->extendedOpcode = 0;
}

void State::fullSync()
{
  flush();
  submitFramebufferPair(FlushReason::ProcessDisplayListsEnd);
  if (!pendingFramebufferOperations.empty() || !pendingDiscardedAddresses.empty())
  {
    if (workload->fbPairCount == 0)
    {
      const ColorImage& image = rdp->colorImage;
      workload->addFramebufferPair(image.address, image.fmt, image.siz, image.width, rdp->depthImage.address);
    }
    movePendingFramebufferWork(workload->fbPairs[workload->currentFramebufferPairIndex()]);
  }
  workload->ditherNoiseStrength = ditherNoiseStrength;
  workload->tcWrap[0] = texcoordWrapPeriod[0];
  workload->tcWrap[1] = texcoordWrapPeriod[1];
  validateTiles();
  recordGameCallParameters();
  workload->drawData.gpuTiles.resize(workload->drawData.textureTiles.size());
  if (workloadQueue != nullptr && framebufferWorker != nullptr)
  {
    uploadDrawData();
    const bool toRAM = renderToRAMResources != nullptr && !renderToRAMPairBatches.empty();
    if (toRAM)
    {
      renderFrameToRAM();
    }
    else
    {
      uploadTextures();
    }
    evictTextures();
    if (toRAM)
    {
      textureCache->decrementLock();
      framebufferManager->storeRAMHashes(rdram);
      ramCheck = true;
    }
  }
  workload->gameFrameRate = refreshRate != 0xFFFF ? refreshRate : viHistory.gameFrameRate();
  const VI& newestVI = viHistory.current().vi;
  if (newestVI.isDisplayOn())
  {
    const VI::Resolution resolution = newestVI.fbResolution();
    workload->viResolution[0] = resolution.width;
    workload->viResolution[1] = resolution.height;
  }
  applyPresets();
  if (interpreter != nullptr)
  {
    disableExtendedGBI();
  }
  texcoordWrapPeriod[0] = 8092.0f;
  texcoordWrapPeriod[1] = 8092.0f;
  refreshRate = 0xFFFF;
  renderToRAM = -1;
  vertexTestZ = 0;
  ditherNoiseStrength = 1.0f;
  extendedRDRAM = 0;
  rsp->resetExtended();
  rdp->resetAlignment();
  // The next frame's load list starts empty.
  analysedLoadCount = 0;
  frameCounter++;
  if (userConfig->developerMode && gameEditor)
  {
    inspectedWorkload = workload;
    gameEditor();
  }
  submitWorkload();
  framebufferManager->resetFrameState();
  framebufferManager->resetFrameTracking();
}
} // namespace Kiln
