#pragma once

#include "kiln/base/MatrixHelpers.h"

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace Kiln
{
// Links a transform of the current game frame with its counterpart in the previous one and decides which of its
// components are blended. Decision modes: 0 never, 1 always, 2 automatic; other values count as 0.
struct TransformPair
{
  // One slot per game frame; currentSlot names the current frame's.
  DecomposedTransform decompositions[2];
  // Current minus previous translation seen by the last automatic translation decision.
  glm::vec4 translationStep = glm::vec4(0.0f);
  float rotationAngle = 0.0f;
  uint8_t currentSlot = 0;
  bool interpolateTranslation = false;
  bool interpolateRotation = false;
  bool interpolateScale = false;
  bool interpolateSkew = false;
  bool interpolatePerspective = false;
  bool decompose = true;
  uint32_t previousIndex = 0;
  bool matched = false;

  // Takes the previous frame's pair's state (decompositions through decompose), not its index or match.
  void copyHistory(const TransformPair& previous);
  void decideTranslationInterpolation(const glm::mat4& previous, const glm::mat4& current, uint8_t mode);
  void decideRotationInterpolation(const glm::mat4& previous, const glm::mat4& current, uint8_t rotationMode,
                                   uint8_t scaleMode, uint8_t skewMode);
  void decidePerspectiveInterpolation(const glm::mat4& previous, const glm::mat4& current, uint8_t mode);
  // Decomposes current into the other slot (or zeroes it) and makes that slot current.
  void updateDecomposition(const glm::mat4& current, bool decomposeFlag);
};

// The transform at weight w between previous (0) and current (1); unblended components are current's.
glm::mat4 interpolateTransform(const TransformPair& pair, float w, const glm::mat4& previous, const glm::mat4& current,
                               bool spherical);
} // namespace Kiln
