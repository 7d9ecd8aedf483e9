/*
 * Tests the inspector's math helpers against hand-built inputs whose answers can be worked out on
 * paper. The helpers under test recover near, far and field of view from a projection matrix,
 * invert a matrix, draw floats from a seeded random sequence, find barycentric weights, and map a
 * mouse position into framebuffer pixels. Each test runs on its own and shares no state.
 */
#include "kiln/inspector/InspectorMath.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
// A perspective projection in the renderer's row-vector layout.
glm::mat4 perspective(float n, float f, float fov)
{
  glm::mat4 m(0.0f);
  // Putting 1/tan(fov/2) on the diagonal lets the test expect projectionFieldOfView to return the
  // same 0.9 that was passed in.
  m[0][0] = 1.0f / std::tan(fov / 2.0f);
  m[1][1] = 1.0f / std::tan(fov / 2.0f);
  m[2][2] = -(f + n) / (f - n);
  m[2][3] = -1.0f;
  m[3][2] = -2.0f * f * n / (f - n);
  return m;
}

TEST(InspectorMath, PlanesAndFieldOfViewFromProjections)
{
  const glm::mat4 p = perspective(1.0f, 1000.0f, 0.9f);
  EXPECT_NEAR(Kiln::projectionNearPlane(p), 1.0f, 1e-3f);
  EXPECT_NEAR(Kiln::projectionFarPlane(p), 1000.0f, 0.5f);
  EXPECT_NEAR(Kiln::projectionFieldOfView(p), 0.9f, 1e-5f);

  // A near value of zero or below is raised to the minimum.
  glm::mat4 negative = p;
  negative[3][2] = 5.0f;
  EXPECT_FLOAT_EQ(Kiln::projectionNearPlane(negative), 0.00001f);

  // Orthographic: (2, 3) is 0.
  glm::mat4 ortho(1.0f);
  ortho[2][2] = -0.002f;
  ortho[3][2] = -1.0f;
  EXPECT_FLOAT_EQ(Kiln::projectionFieldOfView(ortho), 0.01f);

  // A NaN passes through the minimum.
  glm::mat4 zero(0.0f);
  EXPECT_TRUE(std::isnan(Kiln::projectionNearPlane(zero)));
}

TEST(InspectorMath, Inverse)
{
  EXPECT_EQ(Kiln::inverseMatrix(glm::mat4(1.0f)), glm::mat4(1.0f));
  glm::mat4 view(1.0f);
  view[3] = glm::vec4(3.0f, -2.0f, 5.0f, 1.0f);
  const glm::mat4 inverse = Kiln::inverseMatrix(view);
  // With no rotation, the inverse only negates the translation column, so an exact EXPECT_EQ
  // holds.
  EXPECT_EQ(inverse[3], glm::vec4(-3.0f, 2.0f, -5.0f, 1.0f));
}

TEST(InspectorMath, RandomSequence)
{
  Kiln::Random random{0};
  // From state 0, the first step gives 0 * 1664525 + 1013904223, and the value is the low 24 bits
  // of that state divided by 2^24.
  EXPECT_FLOAT_EQ(random.nextFloat(), float(1013904223u & 0xFFFFFFu) / 16777216.0f);
  EXPECT_NEAR(float(1013904223u & 0xFFFFFFu) / 16777216.0f, 0.43340f, 1e-5f);
  EXPECT_EQ(random.state, 1013904223u);
  random.nextFloat();
  EXPECT_EQ(random.state, 1013904223u * 1664525u + 1013904223u);
  // This seed makes the multiply wrap around in 32 bits, and the 24-bit mask keeps every value at
  // most (2^24 - 1) / 2^24, so below 1.
  Kiln::Random top{0xFFFFFFFFu};
  for (int i = 0; i < 1000; i++)
  {
    const float value = top.nextFloat();
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
  }
}

TEST(InspectorMath, BarycentricWeights)
{
  const glm::vec2 a(10.0f, 10.0f);
  const glm::vec2 b(30.0f, 10.0f);
  const glm::vec2 c(10.0f, 40.0f);
  struct Case
  {
    glm::vec2 p;
    glm::vec2 expected;
  };
  // The weights are the shares of b and c. For (20, 25): x = (20 - 10) / 20 = 0.5 and y = (25 -
  // 10) / 30 = 0.5. Points outside the triangle give negative values or a sum above 1.
  const Case cases[] = {
      {a, {0.0f, 0.0f}},
      {b, {1.0f, 0.0f}},
      {c, {0.0f, 1.0f}},
      {{20.0f, 25.0f}, {0.5f, 0.5f}},
      {{0.0f, 10.0f}, {-0.5f, 0.0f}},
      {{30.0f, 40.0f}, {1.0f, 1.0f}},
  };
  for (const Case& test : cases)
  {
    const glm::vec2 w = Kiln::barycentricCoordinates(test.p, a, b, c);
    EXPECT_NEAR(w.x, test.expected.x, 1e-6f) << test.p.x << "," << test.p.y;
    EXPECT_NEAR(w.y, test.expected.y, 1e-6f) << test.p.x << "," << test.p.y;
  }
  // The winding does not change the weights.
  const glm::vec2 w = Kiln::barycentricCoordinates({20.0f, 25.0f}, a, c, b);
  EXPECT_NEAR(w.x, 0.5f, 1e-6f);
  EXPECT_NEAR(w.y, 0.5f, 1e-6f);
}
// The mouse in the window to framebuffer pixels: the image's corners and middle, a letterboxed image, and a resolution
// scale wider than high, which stretches x about the middle.
TEST(InspectorMath, GameImagePoints)
{
  struct Case
  {
    glm::vec2 mouse;
    glm::vec4 viewport;
    glm::vec2 scale;
    glm::vec2 expected;
  };
  // The last case stretches x about the middle: a mouse x of 480 maps to 240, then 160 + (240 -
  // 160) * 2 = 320. Its y of 240 maps to 120.
  const Case cases[] = {
      {{0.0f, 0.0f}, {0.0f, 0.0f, 640.0f, 480.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}},
      {{320.0f, 240.0f}, {0.0f, 0.0f, 640.0f, 480.0f}, {1.0f, 1.0f}, {160.0f, 120.0f}},
      {{640.0f, 480.0f}, {0.0f, 0.0f, 640.0f, 480.0f}, {1.0f, 1.0f}, {320.0f, 240.0f}},
      {{180.0f, 60.0f}, {100.0f, 0.0f, 320.0f, 240.0f}, {2.0f, 2.0f}, {80.0f, 60.0f}},
      {{480.0f, 240.0f}, {0.0f, 0.0f, 640.0f, 480.0f}, {2.0f, 1.0f}, {320.0f, 120.0f}},
  };
  for (const Case& c : cases)
  {
    const glm::vec2 p = Kiln::gameImagePoint(c.mouse, c.viewport, c.scale, {320.0f, 240.0f});
    EXPECT_FLOAT_EQ(p.x, c.expected.x) << c.mouse.x << ", " << c.mouse.y;
    EXPECT_FLOAT_EQ(p.y, c.expected.y) << c.mouse.x << ", " << c.mouse.y;
  }
}
} // namespace
