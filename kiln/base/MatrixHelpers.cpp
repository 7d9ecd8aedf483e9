/*
 * Row-convention matrix helpers built on glm: they build, compare and blend transforms.
 * decomposeTransform splits a matrix into perspective, translation, scale, skew, rotation and
 * mirroring. recomposeTransform multiplies those parts back together, applying them in that order.
 * DecomposedTransform caches one decomposition and blendDecomposed interpolates between two.
 * lerpMatrix and lerpMatrixParts blend raw elements instead. splitViewProjection separates a
 * merged view and perspective product.
 */
#include "kiln/base/MatrixHelpers.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <initializer_list>

namespace Kiln
{
namespace
{

// This equals the single-precision machine epsilon; nearZero compares against it in the
// decomposition's singularity tests.
constexpr float Epsilon = 1.1920929e-7f;

bool nearZero(float value)
{
  return std::fabs(value) < Epsilon;
}

} // namespace

// glm stores columns; a matrix kept as rows in glm's columns is the transpose, so the products swap.
glm::mat4 multiply(const glm::mat4& a, const glm::mat4& b)
{
  return b * a;
}

glm::mat4 translationMatrix(const glm::vec3& t)
{
  glm::mat4 m(1.0f);
  // Row 3 is glm's column 3, so the translation lands in the row that row-vector points pick up
  // through their w of 1.
  m[3] = glm::vec4(t, 1.0f);
  return m;
}

glm::mat4 scaleMatrix(const glm::vec3& s)
{
  glm::mat4 m(0.0f);
  m[0][0] = s.x;
  m[1][1] = s.y;
  m[2][2] = s.z;
  m[3][3] = 1.0f;
  return m;
}

// With angle π/2, row 1 becomes (0, 0, -1), so p x M sends the y axis (0, 1, 0) to (0, 0, -1).
glm::mat3 rotationMatrixX(float angle)
{
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  glm::mat3 m;
  m[0] = glm::vec3(1.0f, 0.0f, 0.0f);
  m[1] = glm::vec3(0.0f, c, -s);
  m[2] = glm::vec3(0.0f, s, c);
  return m;
}

glm::mat3 rotationMatrixY(float angle)
{
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  glm::mat3 m;
  m[0] = glm::vec3(c, 0.0f, s);
  m[1] = glm::vec3(0.0f, 1.0f, 0.0f);
  m[2] = glm::vec3(-s, 0.0f, c);
  return m;
}

glm::mat3 toFloat3x3(const glm::mat4& m)
{
  return glm::mat3(m);
}

glm::mat3 normalizeRows(const glm::mat3& m)
{
  glm::mat3 result;
  for (int r = 0; r < 3; r++)
  {
    result[r] = m[r] / glm::length(m[r]);
  }
  return result;
}

float trace3x3(const glm::mat3& m)
{
  return m[0][0] + m[1][1] + m[2][2];
}

float matrixL1Distance(const glm::mat4& a, const glm::mat4& b)
{
  float sum = 0.0f;
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 4; c++)
    {
      sum += std::fabs(a[r][c] - b[r][c]);
    }
  }
  return sum;
}

// The comparisons are exact: the last column must be exactly (0, 0, 0, 1).
bool isAffineMatrix(const glm::mat4& m)
{
  return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isIdentityMatrix(const glm::mat4& m)
{
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 4; c++)
    {
      // Written as a negated equality so that a NaN element also returns false.
      if (!(m[r][c] == (r == c ? 1.0f : 0.0f)))
      {
        return false;
      }
    }
  }
  return true;
}

bool isPerspectiveW(const glm::mat4& m)
{
  // True only when m33 is at least 1e-6 away from both 0 and 1. For example, 0.5 gives true, while
  // 1.0 and 0.0 give false.
  return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f;
}

glm::mat4 lerpMatrix(const glm::mat4& a, const glm::mat4& b, float w)
{
  return a + (b - a) * w;
}

glm::mat4 lerpMatrixParts(const glm::mat4& prev, const glm::mat4& cur, bool translation, bool basis, bool perspective,
                          float w)
{
  // Elements that are not chosen keep cur's value. The basis is rows 0 to 2 and columns 0 to 2,
  // the translation is row 3 and columns 0 to 2, and the perspective is column 3 of every row, m33
  // included.
  glm::mat4 result = cur;
  const auto blend = [&](int r, int c) { result[r][c] = prev[r][c] + (cur[r][c] - prev[r][c]) * w; };
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 3; c++)
    {
      if ((r < 3 && basis) || (r == 3 && translation))
      {
        blend(r, c);
      }
    }
    if (perspective)
    {
      blend(r, 3);
    }
  }
  return result;
}

void splitViewProjection(const glm::mat4& m, glm::mat4& view, glm::mat4& projection)
{
  // sx and sy are the lengths of columns 0 and 1 over rows 0 to 2; the view keeps those columns
  // divided by them.
  const float sx = std::sqrt(m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0]);
  const float sy = std::sqrt(m[0][1] * m[0][1] + m[1][1] * m[1][1] + m[2][1] * m[2][1]);
  glm::mat4 v(0.0f);
  for (int r = 0; r < 4; r++)
  {
    v[r][0] = m[r][0] / sx;
    v[r][1] = m[r][1] / sy;
    // The assumed projection has column 3 equal to minus the view's z column, so the view's z
    // column is read back from m's last column.
    v[r][2] = -m[r][3];
  }
  v[3][3] = 1.0f;
  glm::mat4 p(1.0f);
  p[0][0] = sx;
  p[1][1] = sy;
  // Only row 0 is used to recover the depth scale. Row 3 of column 2 then supplies the depth
  // offset, once the scaled view z has been subtracted.
  p[2][2] = m[0][2] / v[0][2];
  p[2][3] = -1.0f;
  p[3][2] = m[3][2] - p[2][2] * v[3][2];
  p[3][3] = 0.0f;
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 4; c++)
    {
      if (std::isnan(v[r][c]) || std::isnan(p[r][c]))
      {
        view = glm::mat4(1.0f);
        projection = m;
        return;
      }
    }
  }
  view = v;
  projection = p;
}

bool decomposeTransform(const glm::mat4& m, glm::vec4& rotation, glm::vec3& scale, glm::vec3& skew,
                        glm::vec4& translation, glm::vec4& perspective, bool& mirrored)
{
  if (nearZero(m[3][3]))
  {
    return false;
  }
  // Dividing by m33 makes the normalized matrix's m33 exactly 1 before anything else is read.
  glm::mat4 l = m / m[3][3];
  glm::mat4 basis = l;
  // The basis has the perspective column cleared. Its determinant is tested, and its inverse
  // solves for the perspective when that column is nonzero.
  basis[0][3] = basis[1][3] = basis[2][3] = 0.0f;
  basis[3][3] = 1.0f;
  if (nearZero(glm::determinant(basis)))
  {
    return false;
  }

  glm::vec4 outPerspective(0.0f, 0.0f, 0.0f, 1.0f);
  if (!nearZero(l[0][3]) || !nearZero(l[1][3]) || !nearZero(l[2][3]))
  {
    // p solves L = Q x P(p) with P(p) the identity whose last column is p: p = inverse(Q) x c as a column.
    const glm::vec4 column(l[0][3], l[1][3], l[2][3], l[3][3]);
    outPerspective = column * glm::inverse(basis);
    // Once the perspective is removed, the remaining steps read the basis. With no perspective, l
    // is already equal to it.
    l = basis;
  }

  const glm::vec4 outTranslation(l[3][0], l[3][1], l[3][2], 1.0f);
  glm::vec3 row[3] = {glm::vec3(l[0]), glm::vec3(l[1]), glm::vec3(l[2])};
  glm::vec3 outScale;
  glm::vec3 outSkew;
  // Gram-Schmidt runs over rows 0, 1 and 2 in order. Each skew is the dot product removed before
  // normalizing, then divided by the later row's scale.
  outScale.x = glm::length(row[0]);
  row[0] /= outScale.x;
  outSkew.z = glm::dot(row[0], row[1]);
  row[1] -= outSkew.z * row[0];
  outScale.y = glm::length(row[1]);
  row[1] /= outScale.y;
  outSkew.z /= outScale.y;
  outSkew.y = glm::dot(row[0], row[2]);
  row[2] -= outSkew.y * row[0];
  outSkew.x = glm::dot(row[1], row[2]);
  row[2] -= outSkew.x * row[1];
  outScale.z = glm::length(row[2]);
  row[2] /= outScale.z;
  outSkew.y /= outScale.z;
  outSkew.x /= outScale.z;

  // A negative triple product means the orthonormal rows form a left-handed basis. Negating all
  // three scales and rows gives a proper rotation.
  const bool outMirrored = glm::dot(row[0], glm::cross(row[1], row[2])) < 0.0f;
  if (outMirrored)
  {
    outScale = -outScale;
    for (glm::vec3& r : row)
    {
      r = -r;
    }
  }

  glm::vec4 q;
  const float t = row[0][0] + row[1][1] + row[2][2];
  // For the identity basis, t = 3, root = 2 and f = 0.25, so q = (0, 0, 0, 1), with w stored in
  // .w.
  if (t > 0.0f)
  {
    const float root = std::sqrt(t + 1.0f);
    const float f = 0.5f / root;
    q = glm::vec4(f * (row[1][2] - row[2][1]), f * (row[2][0] - row[0][2]), f * (row[0][1] - row[1][0]), 0.5f * root);
  }
  else
  {
    // The largest diagonal element is chosen so that root stays well away from zero when the trace
    // is not positive.
    int i = 0;
    if (row[1][1] > row[0][0])
    {
      i = 1;
    }
    if (row[2][2] > row[i][i])
    {
      i = 2;
    }
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const float root = std::sqrt(row[i][i] - row[j][j] - row[k][k] + 1.0f);
    const float f = 0.5f / root;
    q[i] = 0.5f * root;
    q[j] = f * (row[i][j] + row[j][i]);
    q[k] = f * (row[i][k] + row[k][i]);
    q.w = f * (row[j][k] - row[k][j]);
  }

  rotation = q;
  scale = outScale;
  skew = outSkew;
  translation = outTranslation;
  perspective = outPerspective;
  mirrored = outMirrored;
  return true;
}

glm::mat4 recomposeTransform(const glm::vec4& rotation, const glm::vec3& scale, const glm::vec3& skew,
                             const glm::vec4& translation, const glm::vec4& perspective)
{
  // The three shear matrices undo the Gram-Schmidt subtractions. For example, kz adds skew.z times
  // row 0 into row 1.
  glm::mat4 kz(1.0f);
  kz[1][0] = skew.z;
  glm::mat4 ky(1.0f);
  ky[2][0] = skew.y;
  glm::mat4 kx(1.0f);
  kx[2][1] = skew.x;

  const float x = rotation.x;
  const float y = rotation.y;
  const float z = rotation.z;
  const float w = rotation.w;
  // The rows are the quaternion's rotation matrix in the row convention. q = (0, 0, 0, 1) gives
  // the identity.
  glm::mat4 r(1.0f);
  r[0] = glm::vec4(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f);
  r[1] = glm::vec4(2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f);
  r[2] = glm::vec4(2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f);

  // The perspective vector fills the last column, so its w becomes m33.
  glm::mat4 p(1.0f);
  for (int row = 0; row < 4; row++)
  {
    p[row][3] = perspective[row];
  }

  // Under row vectors this applies scale first, then the z, y and x skews, then rotation,
  // translation and perspective, mirroring the order in which decomposeTransform peels them off.
  glm::mat4 m = scaleMatrix(scale);
  for (const glm::mat4* next : {&kz, &ky, &kx, &r})
  {
    m = multiply(m, *next);
  }
  m = multiply(m, translationMatrix(glm::vec3(translation)));
  return multiply(m, p);
}

DecomposedTransform::DecomposedTransform(const glm::mat4& m)
{
  bool outMirrored = false;
  // On failure nothing is written, so every component keeps its zero default and valid stays 0.
  valid = decomposeTransform(m, rotation, scale, skew, translation, perspective, outMirrored) ? 1 : 0;
  mirrored = outMirrored ? 1 : 0;
}

DecomposedTransform blendDecomposed(const DecomposedTransform& prev, const DecomposedTransform& cur, float w,
                                    bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                    bool spherical)
{
  DecomposedTransform result = cur;
  if (translation)
  {
    // Only xyz are interpolated; w is taken from prev.
    result.translation =
        glm::vec4(glm::vec3(prev.translation) + (glm::vec3(cur.translation) - glm::vec3(prev.translation)) * w,
                  prev.translation.w);
  }
  if (rotation)
  {
    // Negating cur when the dot product is not positive picks the equivalent quaternion on the
    // shorter arc.
    const glm::vec4 q1 = glm::dot(prev.rotation, cur.rotation) > 0.0f ? cur.rotation : -cur.rotation;
    float k = w;
    if (spherical)
    {
      const float theta = std::acos(glm::clamp(glm::dot(prev.rotation, q1), -1.0f, 1.0f));
      const float sinTheta = std::sin(theta);
      // In the spherical case, k replaces w as the blend factor of the linear step below. When the
      // angle's sine is zero, w is used as is. The result is renormalized either way.
      k = sinTheta == 0.0f ? w : std::sin(w * theta) / sinTheta;
    }
    const glm::vec4 q = prev.rotation + (q1 - prev.rotation) * k;
    result.rotation = q / glm::length(q);
  }
  if (scale)
  {
    result.scale = prev.scale + (cur.scale - prev.scale) * w;
  }
  if (skew)
  {
    result.skew = prev.skew + (cur.skew - prev.skew) * w;
  }
  if (perspective)
  {
    result.perspective = prev.perspective + (cur.perspective - prev.perspective) * w;
  }
  // These are set unconditionally, whatever the inputs' flags were.
  result.mirrored = 0;
  result.valid = 1;
  return result;
}

} // namespace Kiln
