/*
 * Checks how a transform pair decides, per component, whether to blend a previous and a current
 * matrix, how it keeps two alternating decomposition slots, and what matrix interpolateTransform
 * gives at a weight. The helpers build turns about z with a translation, read the turn back and
 * compare matrices element by element. The decisions compare the two raw matrices and may record a
 * step or angle in the pair. Blending then reads the slot holding the previous decomposition
 * beside the current one, so a decomposition of the previous frame must come before the current
 * one.
 */
#include "kiln/base/TransformPair.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <gtest/gtest.h>

namespace Kiln
{
namespace
{

// glm indexes columns first, so column 0 is (cos, sin) and column 1 is (-sin, cos): a
// counter-clockwise turn by angle radians, with the translation in column 3.
glm::mat4 rotationZ(float angle, const glm::vec3& translation)
{
  glm::mat4 m(1.0f);
  m[0] = glm::vec4(std::cos(angle), std::sin(angle), 0, 0);
  m[1] = glm::vec4(-std::sin(angle), std::cos(angle), 0, 0);
  m[3] = glm::vec4(translation, 1.0f);
  return m;
}

float angleOf(const glm::mat4& m)
{
  // Recovers the turn from column 0, in (-pi, pi]; a quarter turn gives atan2(1, 0) = pi/2.
  return std::atan2(m[0][1], m[0][0]);
}

void expectNear(const glm::mat4& a, const glm::mat4& b, float tolerance)
{
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 4; c++)
    {
      // A tolerance of 0, used below, demands exact equality.
      EXPECT_NEAR(a[r][c], b[r][c], tolerance) << "row " << r << " column " << c;
    }
  }
}

// A pair with both frames decomposed and the given decisions.
TransformPair decidedPair(const glm::mat4& previous, const glm::mat4& current, uint8_t pos, uint8_t rot, uint8_t sca)
{
  // Each update flips currentSlot and fills the new slot, so after these calls slot currentSlot
  // holds current and slot currentSlot ^ 1 holds previous.
  TransformPair pair;
  pair.updateDecomposition(previous, true);
  pair.decideTranslationInterpolation(previous, current, pos);
  pair.decideRotationInterpolation(previous, current, rot, sca, 0);
  pair.updateDecomposition(current, true);
  return pair;
}

TEST(TransformPair, TranslationDecisions)
{
  struct Case
  {
    const char* name;
    glm::vec3 previousStep;
    glm::vec3 step;
    uint8_t mode;
    bool blended;
  };
  // Mode 2 blends when still or moving steadily, and refuses a start from rest, a jump or a
  // reversal unless the reversal is tiny; mode 1 always blends, and 0 and any unknown mode never
  // do.
  const Case cases[] = {
      {"starts moving", {0, 0, 0}, {0, 0, 1e-5f}, 2, false},
      {"still", {0, 0, 0}, {0, 0, 0}, 2, true},
      {"steady 3", {3, 0, 0}, {3, 0, 0}, 2, true},
      {"steady 7", {0, 7, 0}, {0, 7, 0}, 2, true},
      {"jump after a small step", {1, 0, 0}, {1000, 0, 0}, 2, false},
      {"reverses", {1, 0, 0}, {-1, 0, 0}, 2, false},
      {"reverses by very little", {1, 0, 0}, {-4e-6f, 0, 0}, 2, true},
      {"always", {0, 0, 0}, {1000, 0, 0}, 1, true},
      {"never", {1, 0, 0}, {1, 0, 0}, 0, false},
      {"unknown mode", {1, 0, 0}, {1, 0, 0}, 9, false},
  };
  for (const Case& c : cases)
  {
    TransformPair pair;
    pair.translationStep = glm::vec4(c.previousStep, 0.0f);
    const glm::mat4 previous = rotationZ(0.0f, {10, 20, 30});
    const glm::mat4 current = rotationZ(0.0f, glm::vec3(10, 20, 30) + c.step);
    pair.decideTranslationInterpolation(previous, current, c.mode);
    EXPECT_EQ(pair.interpolateTranslation, c.blended) << c.name;
    // Only mode 2 records the new step (current minus previous translation); other modes clear it,
    // even over the seeded previous step.
    const glm::vec3 expectedStep = c.mode == 2 ? glm::vec3(current[3] - previous[3]) : glm::vec3(0.0f);
    EXPECT_EQ(glm::vec3(pair.translationStep), expectedStep) << c.name;
  }
}

TEST(TransformPair, RotationAndPerspectiveDecisions)
{
  struct Case
  {
    uint8_t rot, sca, skew;
    bool rotation, scale, skewBlend;
  };
  // Mode 1 always blends, and 0 or an unknown mode never does; in these cases scale and skew in
  // mode 2 blend only when rotation is also mode 2.
  const Case cases[] = {
      {2, 2, 0, true, true, false}, {1, 2, 2, true, false, false},  {0, 1, 1, false, true, true},
      {2, 0, 2, true, false, true}, {0, 2, 2, false, false, false}, {5, 1, 0, false, true, false},
  };
  const glm::mat4 previous = rotationZ(0.0f, {});
  const glm::mat4 current = rotationZ(float(M_PI / 2), {});
  for (const Case& c : cases)
  {
    TransformPair pair;
    pair.decideRotationInterpolation(previous, current, c.rot, c.sca, c.skew);
    const int mode[3] = {c.rot, c.sca, c.skew};
    EXPECT_EQ(pair.interpolateRotation, c.rotation) << mode[0] << mode[1] << mode[2];
    EXPECT_EQ(pair.interpolateScale, c.scale) << mode[0] << mode[1] << mode[2];
    EXPECT_EQ(pair.interpolateSkew, c.skewBlend) << mode[0] << mode[1] << mode[2];
    // The angle between the frames, pi/2 here, is recorded only by rotation mode 2.
    EXPECT_NEAR(pair.rotationAngle, c.rot == 2 ? M_PI / 2 : 0.0, 1e-5);
  }
  TransformPair pair;
  // Mode 1 blends perspective; mode 2 refuses it for these two matrices.
  pair.decidePerspectiveInterpolation(previous, current, 1);
  EXPECT_TRUE(pair.interpolatePerspective);
  pair.decidePerspectiveInterpolation(previous, current, 2);
  EXPECT_FALSE(pair.interpolatePerspective);
}

TEST(TransformPair, DecompositionSlotsAlternate)
{
  // The first update goes to slot 1, the next back to slot 0, so slot 0 holds x = 2 and slot 1 the
  // older x = 1.
  TransformPair pair;
  pair.updateDecomposition(rotationZ(0.0f, {1, 0, 0}), true);
  EXPECT_EQ(pair.currentSlot, 1);
  pair.updateDecomposition(rotationZ(0.0f, {2, 0, 0}), true);
  EXPECT_EQ(pair.currentSlot, 0);
  EXPECT_EQ(pair.decompositions[0].translation.x, 2.0f);
  EXPECT_EQ(pair.decompositions[1].translation.x, 1.0f);
  // Without decomposition the pair drops its flag and leaves slot 1 invalid and zeroed.
  pair.updateDecomposition(rotationZ(0.0f, {3, 0, 0}), false);
  EXPECT_FALSE(pair.decompose);
  EXPECT_FALSE(pair.decompositions[1].valid);
  EXPECT_EQ(pair.decompositions[1].translation.x, 0.0f);

  // The history copy carries everything up to the decompose flag, not the index or the match.
  TransformPair next;
  // Set beforehand to show that copyHistory leaves the index alone.
  next.previousIndex = 7;
  next.copyHistory(pair);
  EXPECT_EQ(next.currentSlot, pair.currentSlot);
  EXPECT_EQ(next.decompositions[0].translation.x, 2.0f);
  EXPECT_FALSE(next.decompose);
  EXPECT_EQ(next.previousIndex, 7u);
  EXPECT_FALSE(next.matched);
}

TEST(TransformPair, DecomposedBlendTurnsAndMoves)
{
  const glm::mat4 previous = rotationZ(0.0f, {0, 0, 0});
  const glm::mat4 current = rotationZ(float(M_PI / 2), {8, 4, 0});
  // Translation and rotation always blend, skew never; weights 0 and 1 must reproduce the end
  // matrices.
  const TransformPair pair = decidedPair(previous, current, 1, 1, 0);
  expectNear(interpolateTransform(pair, 0.0f, previous, current, true), previous, 1e-6f);
  expectNear(interpolateTransform(pair, 1.0f, previous, current, true), current, 1e-6f);
  const glm::mat4 half = interpolateTransform(pair, 0.5f, previous, current, true);
  // The blend's own spherical form: q = prev + (q1 - prev) x sin(w theta) / sin(theta), then normalised.
  const float theta = float(M_PI / 4);
  // Worked value: theta = pi/4, k = sin(pi/8) / sin(pi/4) = 0.5412, q = (0.3827, 0.8415), so the
  // half turn is 2 atan2(q.x, q.y) = 0.853 rad, a little past 45 degrees.
  const float k = std::sin(0.5f * theta) / std::sin(theta);
  const glm::vec2 q(k * std::sin(theta), 1.0f + (std::cos(theta) - 1.0f) * k);
  EXPECT_NEAR(angleOf(half), 2 * std::atan2(q.x, q.y), 1e-5);
  // A unit first column shows that normalising keeps the scale at 1.
  EXPECT_NEAR(glm::length(glm::vec3(half[0])), 1.0f, 1e-6f);
  // Translation blends linearly: half of (8, 4, 0) is exactly (4, 2, 0).
  EXPECT_EQ(glm::vec3(half[3]), glm::vec3(4, 2, 0));

  // The spherical form turns further at a quarter than the normalised linear one.
  const float spherical = angleOf(interpolateTransform(pair, 0.25f, previous, current, true));
  // The last argument selects the spherical (true) or normalised linear (false) rotation blend.
  const float linear = angleOf(interpolateTransform(pair, 0.25f, previous, current, false));
  EXPECT_NEAR(spherical, 2 * std::atan2(0.2076f, 0.9782f), 1e-4);
  EXPECT_NEAR(linear, 2 * std::atan2(0.1874f, 0.9823f), 1e-4);

  // Components not blended are the current ones at any weight.
  const TransformPair still = decidedPair(previous, current, 0, 0, 0);
  expectNear(interpolateTransform(still, 0.3f, previous, current, true), current, 1e-6f);
}

TEST(TransformPair, DirectBlendWithoutTwoDecompositions)
{
  const glm::mat4 previous = rotationZ(0.0f, {0, 0, 0});
  const glm::mat4 current = rotationZ(float(M_PI / 2), {8, 4, 0});
  // Matched for the first time: the previous slot is zeroed.
  TransformPair fresh;
  // No previous decomposition was made, so the previous slot is still empty and the blend must
  // match lerpMatrixParts exactly.
  fresh.decideTranslationInterpolation(previous, current, 1);
  fresh.decideRotationInterpolation(previous, current, 1, 0, 0);
  fresh.updateDecomposition(current, true);
  expectNear(interpolateTransform(fresh, 0.5f, previous, current, true),
             lerpMatrixParts(previous, current, true, true, false, 0.5f), 0.0f);

  TransformPair direct = decidedPair(previous, current, 1, 1, 0);
  // Clearing decompose forces the same direct blend even with both slots filled.
  direct.decompose = false;
  expectNear(interpolateTransform(direct, 0.5f, previous, current, true),
             lerpMatrixParts(previous, current, true, true, false, 0.5f), 0.0f);
}

TEST(TransformPair, MirroredBlendTakesTheClosestHalfTurn)
{
  glm::mat4 previous(1.0f);
  // A negated y axis gives a determinant of -1, which the decomposition marks as mirrored.
  previous[1][1] = -1.0f;
  const glm::mat4 current(1.0f);
  const TransformPair pair = decidedPair(previous, current, 1, 1, 1);
  ASSERT_TRUE(pair.decompositions[pair.currentSlot ^ 1].mirrored);
  expectNear(interpolateTransform(pair, 0.0f, previous, current, true), previous, 1e-6f);
  // Through the raw decomposition (a half turn about y, all scales negated) the halfway matrix would collapse to 0.
  glm::mat4 halfway(1.0f);
  halfway[1][1] = 0.0f;
  // Halfway between y scales of -1 and 1 only the yy element becomes 0; the other axes stay whole.
  expectNear(interpolateTransform(pair, 0.5f, previous, current, true), halfway, 1e-6f);
}

} // namespace
} // namespace Kiln
