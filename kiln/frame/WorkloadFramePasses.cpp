/*
 * Picks the per-frame interpolation passes a display frame needs and collects their uploaders.
 * Each chosen pass computes its blended data and then uploads it. Its uploader is then recorded in
 * m_passUploaders, which addInterpolationUploaders later appends to m_frameUploaders.
 */
#include "kiln/frame/WorkloadQueue.h"

#include <cmath>

namespace Kiln
{
void WorkloadQueue::runInterpolationPasses(const FrameInterpolation& interpolation,
                                           const WorkloadFrameSettings& settings, float currentWeight,
                                           float previousWeight)
{
  m_passUploaders.clear();
  const InterpolationMatcher& current = *interpolation.current;
  const InterpolationMatcher& previous = *interpolation.previous;
  const WorkloadPassInput input = {ext.workloadWorker, workloads,     workloadBuffers, &current,
                                   &previous,          currentWeight, previousWeight,  settings.aspectRatioScale};
  const auto run = [&](auto& pass)
  {
    pass.process(input);
    pass.upload(input);
    m_passUploaders.push_back(pass.uploader());
  };
  // Aspect correction or a camera override changes the matrices even when nothing is blended, so
  // the view-projection pass runs for any of the three reasons.
  if (std::fabs(settings.aspectRatioScale - 1.0f) > 1e-6f || previous.paired || current.hasCameraOverride(workloads))
  {
    run(m_viewProjectionPass);
  }
  if (previous.paired)
  {
    run(m_worldTransformPass);
  }
  if (interpolation.tilesChanged)
  {
    run(m_tilePass);
  }
  if (interpolation.lookAtChanged)
  {
    run(m_lookAtPass);
  }
}

void WorkloadQueue::addInterpolationUploaders(const FrameInterpolation& interpolation)
{
  if (interpolation.uploadsSubmitted && ext.deltaUploader != nullptr)
  {
    m_frameUploaders.push_back(ext.deltaUploader);
  }
  // The delta uploader, when used, is listed before the pass uploaders.
  m_frameUploaders.insert(m_frameUploaders.end(), m_passUploaders.begin(), m_passUploaders.end());
}
} // namespace Kiln
