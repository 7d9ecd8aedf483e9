/*
 * Builds the HLE state over the game's RDRAM and runs its end-of-frame sequence. The constructor
 * creates the RDP, RSP and framebuffer manager, points the texture dump source at RDRAM and the
 * RDP's load history, then resets every part. fullSync closes a frame: it flushes recorded draws,
 * settles the framebuffer pair, copies per-frame values into the workload, then uploads or renders
 * to RAM. It then fills in frame rate and VI resolution, resets the per-frame overrides and
 * submits. Configurations point at static defaults until setConfigurations or setServices replaces
 * them.
 */
#include "kiln/hle/State.h"

#include "kiln/frame/FramebufferManager.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/GBI.h"
#include "kiln/textures/TextureCache.h"

namespace Kiln
{
namespace
{
const UserConfiguration s_defaultUserConfig;
const EmulatorConfiguration s_defaultEmulatorConfig;
const EnhancementConfiguration s_defaultEnhancementConfig;
} // namespace

FrameServices::FrameServices()
    : userConfig(&s_defaultUserConfig), emulatorConfig(&s_defaultEmulatorConfig),
      enhancementConfig(&s_defaultEnhancementConfig)
{
}

State::State(uint8_t* rdram, uint32_t rdramSize, uint32_t* miIntrRegister, InterruptCheck checkInterrupts)
    : rdram(rdram), rdramSize(rdramSize), miIntrRegister(miIntrRegister), checkInterrupts(checkInterrupts),
      displayList(rdram, rdramSize), recorder(*this, services), submitter(*this, services),
      renderToRAMPass(*this, services), screen(*this, services)
{
  rdp = std::make_unique<RDP>(this);
  rsp = std::make_unique<RSP>(this);
  framebufferManager = std::make_unique<FramebufferManager>();
  framebufferManager->rdramSize = rdramSize;
  TextureDumpSource& dumpSource = submitter.textureUploadTracker.dumpSource;
  // The RDP must exist before its load history storage is handed out, so this follows make_unique.
  // reset runs last because it uses rdp and rsp.
  dumpSource.loadHistory = rdp->loadHistory.data();
  dumpSource.rdram = rdram;
  dumpSource.rdramSize = rdramSize;
  reset();
}

State::~State() = default;

void State::setConfigurations(const UserConfiguration* user, const EmulatorConfiguration* emulator,
                              const EnhancementConfiguration* enhancement)
{
  services.userConfig = user;
  services.emulatorConfig = emulator;
  services.enhancementConfig = enhancement;
}

void State::setServices(const FrameServices& lent)
{
  // Copied whole; a workload queue in it switches recording into that queue.
  services = lent;
  if (services.workloadQueue != nullptr)
  {
    submitter.recordIntoQueue();
  }
}

void State::setWorkloadQueue(WorkloadQueue* queue)
{
  services.workloadQueue = queue;
  // Runs even when queue is null.
  submitter.recordIntoQueue();
}

void State::reset()
{
  displayList.reset();
  submitter.reset();
  screen.reset();
  rdp->reset();
  rsp->reset();
  recorder.reset();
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

bool State::inRDRAM(const void* pointer, size_t bytes) const
{
  const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t base = reinterpret_cast<uintptr_t>(rdram);
  // bytes is checked against rdramSize first, so rdramSize - bytes cannot wrap. With rdramSize
  // 0x800000 and 16 bytes, offsets up to 0x7FFFF0 pass.
  return p >= base && bytes <= rdramSize && p - base <= rdramSize - bytes;
}

void State::setTexcoordWrapPeriod(int16_t s, int16_t t)
{
  // Converts quarter units to texels: 4096 becomes 1024.0.
  texcoordWrapPeriod[0] = float(s) * 0.25f;
  texcoordWrapPeriod[1] = float(t) * 0.25f;
}

void State::setExtendedOpcode(uint8_t opcode)
{
  interpreter->extendedOpcode = opcode;
}

void State::disableExtendedGBI()
{
  // Opcode 0 turns the extended commands off.
  interpreter->extendedOpcode = 0;
}

void State::fullSync()
{
  // Taken before submitWorkload ends this workload, so every later write lands in the frame being
  // closed.
  Workload& workload = *submitter.workload();
  recorder.flush();
  recorder.submitFramebufferPair(FlushReason::ProcessDisplayListsEnd);
  // Pending framebuffer work needs a pair. When none is recorded, one is made from the current
  // colour and depth images.
  if (recorder.hasPendingFramebufferWork())
  {
    if (workload.fbPairCount == 0)
    {
      const ColorImage& image = rdp->colorImage;
      workload.addFramebufferPair(image.address, image.fmt, image.siz, image.width, rdp->depthImage.address);
    }
    recorder.movePendingFramebufferWork(workload.fbPairs[workload.currentFramebufferPairIndex()]);
  }
  workload.ditherNoiseStrength = ditherNoiseStrength;
  workload.tcWrap[0] = texcoordWrapPeriod[0];
  workload.tcWrap[1] = texcoordWrapPeriod[1];
  submitter.validateTiles();
  submitter.recordGameCallParameters();
  // A renderToRAM of -1 defers to the emulator configuration; any other value forces rendering to
  // RAM on when nonzero and off when zero.
  renderToRAMPass.planBatches(renderToRAM != -1 ? renderToRAM != 0 : services.emulatorConfig->framebuffer.renderToRAM);
  workload.drawData.gpuTiles.resize(workload.drawData.textureTiles.size());
  if (services.workloadQueue != nullptr && services.framebufferWorker != nullptr)
  {
    const int64_t uploadStart = currentTimeNs();
    submitter.uploadDrawData();
    const bool toRAM = renderToRAMPass.rendersFrame();
    // Rendering to RAM takes the place of the texture upload. After eviction, its texture lock is
    // released and the RAM hashes are stored.
    if (toRAM)
    {
      const int64_t start = currentTimeNs();
      taskWaits.upload += start - uploadStart;
      renderToRAMPass.renderFrameToRAM();
      // Its waits on the upload threads and on its fence are counted apart.
      taskWaits.renderToRAM += currentTimeNs() - start;
    }
    else
    {
      submitter.uploadTextures();
      taskWaits.upload += currentTimeNs() - uploadStart;
    }
    submitter.evictTextures();
    if (toRAM)
    {
      services.textureCache->decrementLock();
      framebufferManager->storeRAMHashes(rdram);
      recorder.armRAMCheck();
    }
  }
  const VIHistory& viHistory = screen.viHistory();
  // 0xFFFF means no rate was set this frame, so the VI history's estimate is used.
  workload.gameFrameRate = refreshRate != 0xFFFF ? refreshRate : viHistory.gameFrameRate();
  const VI& newestVI = viHistory.current().vi;
  // With the display off, the resolution is not set here.
  if (newestVI.isDisplayOn())
  {
    const VI::Resolution resolution = newestVI.fbResolution();
    workload.viResolution[0] = resolution.width;
    workload.viResolution[1] = resolution.height;
  }
  displayListProfiler.end();
  displayListProfiler.log();
  screen.screenUpdateProfiler.log();
  screen.screenUpdateProfiler.reset();
  submitter.applyPresets();
  if (interpreter != nullptr)
  {
    disableExtendedGBI();
  }
  // The per-frame overrides return to their defaults only after the workload has taken its values.
  texcoordWrapPeriod[0] = 8092.0f;
  texcoordWrapPeriod[1] = 8092.0f;
  refreshRate = 0xFFFF;
  renderToRAM = -1;
  vertexTestZ = 0;
  ditherNoiseStrength = 1.0f;
  extendedRDRAM = 0;
  rsp->resetExtended();
  rdp->resetAlignment();
  recorder.startFrame();
  submitter.finishFrame();
  submitter.submitWorkload();
  // The display-list profiler restarts to time the next frame.
  displayListProfiler.reset();
  displayListProfiler.start();
  framebufferManager->resetFrameState();
  framebufferManager->resetFrameTracking();
}
} // namespace Kiln
