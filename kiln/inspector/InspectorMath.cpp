#include "kiln/inspector/InspectorMath.h"

#include <cmath>
#include <glm/matrix.hpp>

namespace Kiln
{
namespace
{
// The constant when it is larger, else the value: a NaN passes through.
float atLeast(float value, float minimum)
{
  return minimum > value ? minimum : value;
}

float cross(const glm::vec2& a, const glm::vec2& b)
{
  return a.x * b.y - a.y * b.x;
}
} // namespace

float projectionNearPlane(const glm::mat4& m)
{
  return atLeast((m[3][2] + m[3][3]) / (m[2][2] + m[2][3]), 0.00001f);
}

float projectionFarPlane(const glm::mat4& m)
{
  return atLeast((m[3][2] - m[3][3]) / (m[2][2] - m[2][3]), 0.0001f);
}

float projectionFieldOfView(const glm::mat4& m)
{
  return atLeast(2.0f * std::atan(-m[2][3] / m[1][1]), 0.01f);
}

glm::mat4 inverseMatrix(const glm::mat4& m)
{
  // The inverse of the transpose is the transpose of the inverse, so glm's storage order does not matter.
  return glm::inverse(m);
}

float Random::nextFloat()
{
  state = state * 1664525u + 1013904223u;
  return float(state & 0xFFFFFFu) / 16777216.0f;
}

glm::vec2 barycentricCoordinates(const glm::vec2& p, const glm::vec2& a, const glm::vec2& b, const glm::vec2& c)
{
  const float d = cross(a, b) + cross(b, c) + cross(c, a);
  const float u = (cross(c, a) + cross(a, p) + cross(p, c)) / d;
  const float v = (cross(a, b) + cross(b, p) + cross(p, a)) / d;
  return {u, v};
}

glm::vec2 gameImagePoint(const glm::vec2& mouse, const glm::vec4& viewport, const glm::vec2& scale,
                         const glm::vec2& fbSize)
{
  const float halfWidth = 0.5f * viewport.z;
  const float halfHeight = 0.5f * viewport.w;
  const float x = ((mouse.x - (viewport.x + halfWidth)) / halfWidth) * (scale.x / scale.y) * (fbSize.x / 2.0f);
  const float y = ((mouse.y - (viewport.y + halfHeight)) / halfHeight) * (fbSize.y / 2.0f);
  return {x + fbSize.x / 2.0f, y + fbSize.y / 2.0f};
}
} // namespace Kiln
