#pragma once

#include <cstdint>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// Transform helpers. Matrices hold rows: m[r][c] is row r, column c. Points are row vectors multiplied on the
// left (p' = p x M), so A x B applies A first; row 3 holds the translation, the last column the perspective.
namespace Kiln
{

// A x B in the row-vector convention.
glm::mat4 multiply(const glm::mat4& a, const glm::mat4& b);
// p x M (inline: it runs once per vertex of every vertex command).
inline glm::vec4 transformRow(const glm::vec4& p, const glm::mat4& m)
{
  return m * p;
}

glm::mat4 translationMatrix(const glm::vec3& t);
glm::mat4 scaleMatrix(const glm::vec3& s);
glm::mat3 rotationMatrixX(float angle);
glm::mat3 rotationMatrixY(float angle);
glm::mat3 toFloat3x3(const glm::mat4& m);
glm::mat3 normalizeRows(const glm::mat3& m);
float trace3x3(const glm::mat3& m);
float matrixL1Distance(const glm::mat4& a, const glm::mat4& b);
bool isAffineMatrix(const glm::mat4& m);
bool isIdentityMatrix(const glm::mat4& m);
bool isPerspectiveW(const glm::mat4& m);
glm::mat4 lerpMatrix(const glm::mat4& a, const glm::mat4& b, float w);
glm::mat4 lerpMatrixParts(const glm::mat4& prev, const glm::mat4& cur, bool translation, bool basis, bool perspective,
                          float w);
// Splits a rigid view times a perspective; NaN in either estimate gives the identity view and merged as projection.
void splitViewProjection(const glm::mat4& merged, glm::mat4& view, glm::mat4& projection);

// False (nothing written) when m33 or the basis is too close to 0.
bool decomposeTransform(const glm::mat4& m, glm::vec4& rotation, glm::vec3& scale, glm::vec3& skew,
                        glm::vec4& translation, glm::vec4& perspective, bool& mirrored);
glm::mat4 recomposeTransform(const glm::vec4& rotation, const glm::vec3& scale, const glm::vec3& skew,
                             const glm::vec4& translation, const glm::vec4& perspective);

struct DecomposedTransform
{
  glm::vec4 rotation = glm::vec4(0.0f);
  glm::vec3 scale = glm::vec3(0.0f);
  glm::vec3 skew = glm::vec3(0.0f);
  glm::vec4 translation = glm::vec4(0.0f);
  glm::vec4 perspective = glm::vec4(0.0f);
  uint8_t mirrored = 0;
  uint8_t valid = 0;

  DecomposedTransform() = default;
  explicit DecomposedTransform(const glm::mat4& m);
};

// Blends the chosen components from prev (w = 0) to cur (w = 1); the others are cur's.
DecomposedTransform blendDecomposed(const DecomposedTransform& prev, const DecomposedTransform& cur, float w,
                                    bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                    bool spherical);

} // namespace Kiln
