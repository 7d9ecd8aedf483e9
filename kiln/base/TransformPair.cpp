/*
 * Keeps two decomposed snapshots of one transform in alternating slots, along with per-component
 * flags that say what gets blended, and builds an in-between matrix from them. The decide methods
 * set the flags from the previous and current matrices and a mode value. updateDecomposition
 * writes the new frame's decomposition into the slot that is not current and flips currentSlot, so
 * the old current slot becomes the stored one. interpolateTransform blends the stored slot toward
 * the current slot when both are valid and decomposition is on, and otherwise blends the raw
 * matrices part by part. copyHistory carries all of this state from the pair matched in the
 * previous frame.
 */
#include "kiln/base/TransformPair.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace Kiln
{
namespace
{

// Only these two values are tested, so 0 and any other value act as never.
constexpr uint8_t ModeAlways = 1;
constexpr uint8_t ModeAutomatic = 2;

// Quaternions are kept as vec4 in x, y, z, w order, but glm::quat's constructor takes w first, so
// components are reordered on the way in and on the way out.
glm::vec4 hamilton(const glm::vec4& a, const glm::vec4& b)
{
  const glm::quat q = glm::quat(a.w, a.x, a.y, a.z) * glm::quat(b.w, b.x, b.y, b.z);
  return glm::vec4(q.x, q.y, q.z, q.w);
}

// The form of prev (rotation with a half turn, two scale axes negated) whose rotation is closest to cur's.
DecomposedTransform closestMirroredForm(const DecomposedTransform& prev, const DecomposedTransform& cur)
{
  static const glm::vec4 s_halfTurns[3] = {glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0)};
  static const glm::vec3 s_signs[3] = {glm::vec3(1, -1, -1), glm::vec3(-1, 1, -1), glm::vec3(-1, -1, 1)};
  DecomposedTransform best = prev;
  // The absolute dot product is used because q and -q are the same rotation, so a larger value
  // means a closer rotation. A candidate must beat the score strictly, so ties keep prev.
  float bestScore = std::fabs(glm::dot(prev.rotation, cur.rotation));
  for (int i = 0; i < 3; i++)
  {
    DecomposedTransform candidate = prev;
    candidate.rotation = hamilton(prev.rotation, s_halfTurns[i]);
    candidate.scale = prev.scale * s_signs[i];
    const float score = std::fabs(glm::dot(candidate.rotation, cur.rotation));
    if (score > bestScore)
    {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

} // namespace

void TransformPair::copyHistory(const TransformPair& previous)
{
  decompositions[0] = previous.decompositions[0];
  decompositions[1] = previous.decompositions[1];
  translationStep = previous.translationStep;
  rotationAngle = previous.rotationAngle;
  currentSlot = previous.currentSlot;
  interpolateTranslation = previous.interpolateTranslation;
  interpolateRotation = previous.interpolateRotation;
  interpolateScale = previous.interpolateScale;
  interpolateSkew = previous.interpolateSkew;
  interpolatePerspective = previous.interpolatePerspective;
  decompose = previous.decompose;
}

void TransformPair::decideTranslationInterpolation(const glm::mat4& previous, const glm::mat4& current, uint8_t mode)
{
  // Leaving automatic mode zeroes the remembered step. The next automatic decision then gets c = 0
  // and q = s·1e6, so any step of at least 5e-6 is not interpolated.
  if (mode != ModeAutomatic)
  {
    interpolateTranslation = mode == ModeAlways;
    translationStep = glm::vec4(0.0f);
    return;
  }
  // Column 3 of a glm matrix is the translation, so step is the movement between the two frames.
  const glm::vec4 step = current[3] - previous[3];
  const float s = glm::length(glm::vec3(step));
  const float p = glm::length(glm::vec3(translationStep));
  // c is the cosine between this step's direction and the last one. The 1e-6 floors keep a
  // zero-length step from dividing by zero; such a step gives c = 0.
  const float c = glm::dot(glm::vec3(step) / std::max(1e-6f, s), glm::vec3(translationStep) / std::max(1e-6f, p));
  // A step that turns back (c ≤ 0) is floored to 1e-6, so q becomes huge and interpolation is off.
  // Example with last step length p = 4: s = 8 and c = 0.5 give q = 16 and q/p = 4 < 10, so it
  // interpolates. s = 8 and c = -1 give q = 8e6, so it does not.
  const float q = s / std::max(1e-6f, c);
  interpolateTranslation = q < 5.0f || q / std::max(1e-6f, p) < 10.0f;
  translationStep = step;
}

void TransformPair::decideRotationInterpolation(const glm::mat4& previous, const glm::mat4& current,
                                                uint8_t rotationMode, uint8_t scaleMode, uint8_t skewMode)
{
  // Scale and skew start from their "always" setting. Automatic mode only turns them on in the
  // automatic-rotation path below.
  interpolateScale = scaleMode == ModeAlways;
  interpolateSkew = skewMode == ModeAlways;
  if (rotationMode != ModeAutomatic)
  {
    interpolateRotation = rotationMode == ModeAlways;
    rotationAngle = 0.0f;
    return;
  }
  // The trace of inverse(A) x B is the same in either storage order.
  const glm::mat3 a = normalizeRows(toFloat3x3(previous));
  const glm::mat3 b = normalizeRows(toFloat3x3(current));
  // For a rotation the trace is 1 + 2cosθ. The identity gives acos(1) = 0, and a quarter turn
  // gives trace 1 and acos(0) = π/2.
  rotationAngle = std::acos((trace3x3(glm::inverse(a) * b) - 1.0f) * 0.5f);
  interpolateRotation = true;
  interpolateScale = interpolateScale || scaleMode == ModeAutomatic;
  interpolateSkew = interpolateSkew || skewMode == ModeAutomatic;
}

// The matrices are not consulted, so automatic counts as never for perspective.
void TransformPair::decidePerspectiveInterpolation(const glm::mat4&, const glm::mat4&, uint8_t mode)
{
  interpolatePerspective = mode == ModeAlways;
}

void TransformPair::updateDecomposition(const glm::mat4& current, bool decomposeFlag)
{
  // XOR with 1 toggles between slots 0 and 1, turning the last current slot into the stored one.
  const uint8_t slot = currentSlot ^ 1;
  decompositions[slot] = decomposeFlag ? DecomposedTransform(current) : DecomposedTransform();
  currentSlot = slot;
  decompose = decomposeFlag;
}

glm::mat4 interpolateTransform(const TransformPair& pair, float w, const glm::mat4& previous, const glm::mat4& current,
                               bool spherical)
{
  // Masking with 1 keeps both indices inside the two-element array whatever currentSlot holds.
  const DecomposedTransform& cur = pair.decompositions[pair.currentSlot & 1];
  const DecomposedTransform& stored = pair.decompositions[(pair.currentSlot & 1) ^ 1];
  if (!pair.decompose || !cur.valid || !stored.valid)
  {
    return lerpMatrixParts(previous, current, pair.interpolateTranslation, pair.interpolateRotation,
                           pair.interpolatePerspective, w);
  }
  // When only one of the two decompositions is mirrored, the stored one is swapped for the
  // mirrored form whose rotation lies nearest the current one before blending.
  const DecomposedTransform prev = stored.mirrored != cur.mirrored ? closestMirroredForm(stored, cur) : stored;
  const DecomposedTransform blended =
      blendDecomposed(prev, cur, w, pair.interpolateTranslation, pair.interpolateRotation, pair.interpolateScale,
                      pair.interpolateSkew, pair.interpolatePerspective, spherical);
  return recomposeTransform(blended.rotation, blended.scale, blended.skew, blended.translation, blended.perspective);
}
} // namespace Kiln
