// Numbers of the inspector: planes and field of view read back from a projection, the seeded colours of matrix
// groups and barycentric weights for picking.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Kiln
{
// Matrices are in the renderer's row-vector layout: element (r, c) is m[r][c].
float projectionNearPlane(const glm::mat4& m);
float projectionFarPlane(const glm::mat4& m);
float projectionFieldOfView(const glm::mat4& m);

// The general 4x4 inverse; a singular matrix gives infinities or NaNs.
glm::mat4 inverseMatrix(const glm::mat4& m);

// A linear congruential generator; the caller seeds it by setting state.
struct Random
{
  uint32_t state = 0;

  // In [0, 1).
  float nextFloat();
};

// A point of the window (the mouse) in pixels of the framebuffer the VI shows: viewport is the game image's left,
// top, width and height in the window, scale the frame's resolution scale (x, y), fbSize the framebuffer's size.
glm::vec2 gameImagePoint(const glm::vec2& mouse, const glm::vec4& viewport, const glm::vec2& scale,
                         const glm::vec2& fbSize);

// Weights (u, v) of B and C, so that p = a + u (b - a) + v (c - a). A degenerate triangle is not guarded.
glm::vec2 barycentricCoordinates(const glm::vec2& p, const glm::vec2& a, const glm::vec2& b, const glm::vec2& c);
} // namespace Kiln
