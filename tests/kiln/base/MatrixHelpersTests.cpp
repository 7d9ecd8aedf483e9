/*
 * Checks the matrix helpers under a row-vector convention, where transformRow multiplies a row
 * vector on the left and multiply(a, b) applies a before b. The tests cover the identity, affine
 * and perspective predicates, partial lerps, decomposition into rotation, scale, skew, translation
 * and perspective, recomposition from those parts, splitting a view-projection product, and
 * blending two decompositions.
 */
#include "kiln/base/MatrixHelpers.h"

#include <cmath>
#include <gtest/gtest.h>

namespace Kiln
{
namespace
{

// Fills m[0] from the first four values, m[1] from the next four and so on. These tests treat m[r]
// as row r, so a list reads row by row with translation in m[3].
glm::mat4 rows(std::initializer_list<float> values)
{
  glm::mat4 m;
  int i = 0;
  for (float v : values)
  {
    m[i / 4][i % 4] = v;
    i++;
  }
  return m;
}

void expectNear(const glm::vec4& a, const glm::vec4& b, float tolerance)
{
  for (int i = 0; i < 4; i++)
  {
    EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
  }
}

void expectNear(const glm::mat4& a, const glm::mat4& b, float tolerance)
{
  for (int r = 0; r < 4; r++)
  {
    expectNear(a[r], b[r], tolerance);
  }
}

TEST(MatrixHelpers, RowVectorConvention)
{
  const glm::mat4 t = translationMatrix({1, 2, 3});
  const glm::mat4 s = scaleMatrix({2, 2, 2});
  // Scale first, then translate.
  expectNear(transformRow({1, 1, 1, 1}, multiply(s, t)), {3, 4, 5, 1}, 0);
  // With the order swapped the translation is scaled too: (1 + 1, 1 + 2, 1 + 3) × 2 = (4, 6, 8).
  expectNear(transformRow({1, 1, 1, 1}, multiply(t, s)), {4, 6, 8, 1}, 0);
  const glm::mat3 rx = rotationMatrixX(0.5f);
  EXPECT_FLOAT_EQ(rx[1][2], -std::sin(0.5f));
  const glm::mat3 ry = rotationMatrixY(0.5f);
  EXPECT_FLOAT_EQ(ry[0][2], std::sin(0.5f));
  EXPECT_FLOAT_EQ(trace3x3(toFloat3x3(t)), 3.0f);
  EXPECT_FLOAT_EQ(glm::length(normalizeRows(glm::mat3(2.0f))[1]), 1.0f);
  // Only the translation row differs from identity, so the distance is 1 + 2 + 3 = 6.
  EXPECT_FLOAT_EQ(matrixL1Distance(t, glm::mat4(1.0f)), 6.0f);
}

TEST(MatrixHelpers, MatrixTests)
{
  glm::mat4 negativeZero(1.0f);
  negativeZero[0][1] = -0.0f;
  // The comparison is exact: −0.0 equals 0, but 1e-9 is already enough to fail.
  EXPECT_TRUE(isIdentityMatrix(negativeZero));
  negativeZero[0][1] = 1e-9f;
  EXPECT_FALSE(isIdentityMatrix(negativeZero));
  EXPECT_TRUE(isAffineMatrix(translationMatrix({1, 2, 3})));
  glm::mat4 nan(1.0f);
  nan[2][3] = NAN;
  EXPECT_FALSE(isAffineMatrix(nan));

  // The cut-offs sit near 1e-6 on both sides. 1e-7 and 1.0000009 count as no perspective, while
  // 1e-6 and 0.999999 count as perspective, as do negative and larger values.
  const struct
  {
    float m33;
    bool perspective;
  } cases[] = {{0, false},        {1e-7f, false}, {1, false}, {1.0000009f, false}, {1e-6f, true}, {0.5f, true},
               {0.999999f, true}, {-1, true},     {2, true}};
  for (const auto& c : cases)
  {
    glm::mat4 m(1.0f);
    m[3][3] = c.m33;
    EXPECT_EQ(isPerspectiveW(m), c.perspective) << c.m33;
  }
}

TEST(MatrixHelpers, LerpParts)
{
  const glm::mat4 prev = rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const glm::mat4 cur(0.0f);
  // Selecting no part keeps cur whole; selecting all three equals a plain lerp.
  EXPECT_EQ(lerpMatrixParts(prev, cur, false, false, false, 0.5f), cur);
  EXPECT_EQ(lerpMatrixParts(prev, cur, true, true, true, 0.25f), lerpMatrix(prev, cur, 0.25f));
  const glm::mat4 translationOnly = lerpMatrixParts(prev, cur, true, false, false, 0.5f);
  // Translation takes the first three entries of m[3], here (13, 14, 15) halfway to 0. Its fourth
  // entry belongs to the perspective part, so here it stays at cur's 0.
  EXPECT_EQ(translationOnly[3], glm::vec4(6.5f, 7.0f, 7.5f, 0.0f));
  EXPECT_EQ(translationOnly[0], glm::vec4(0.0f));
  const glm::mat4 perspectiveOnly = lerpMatrixParts(prev, cur, false, false, true, 0.5f);
  // The perspective part is the fourth entry of each row: 8 halfway to 0 is 4.
  EXPECT_EQ(perspectiveOnly[1], glm::vec4(0, 0, 0, 4.0f));
}

// Decomposition cases: the matrix and the expected fields (or invalid).
struct DecomposeCase
{
  const char* name;
  glm::mat4 matrix;
  bool valid;
  glm::vec4 rotation;
  glm::vec3 scale;
  glm::vec4 translation;
  glm::vec4 perspective;
  bool mirrored;
};

TEST(MatrixHelpers, DecompositionTable)
{
  glm::mat4 mirror = scaleMatrix({1, -1, 1});
  mirror[3] = glm::vec4(4, 6, 8, 2);
  glm::mat4 smallW(1.0f);
  smallW[3][3] = 1e-7f;
  glm::mat4 parallel(1.0f);
  parallel[1] = parallel[0];
  glm::mat4 tinyPerspective(1.0f);
  // 1e-8 counts as no perspective term, unlike the 2e-7 case further down.
  tinyPerspective[0][3] = 1e-8f;
  glm::mat4 zeroW(1.0f);
  zeroW[3][3] = 0.0f;
  // The mirror's w of 2 divides everything first (translation 4, 6, 8 → 2, 3, 4; scale 0.5, −0.5,
  // 0.5). With a negative determinant all three scales become −0.5, and the half turn (0, 1, 0, 0)
  // about y makes up the difference. Invalid cases expect every field left at zero.
  const DecomposeCase cases[] = {
      {"identity", glm::mat4(1.0f), true, {0, 0, 0, 1}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, false},
      {"mirror", mirror, true, {0, 1, 0, 0}, {-0.5f, -0.5f, -0.5f}, {2, 3, 4, 1}, {0, 0, 0, 1}, true},
      {"tiny perspective", tinyPerspective, true, {0, 0, 0, 1}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, false},
      {"zero w", zeroW, false, {}, {}, {}, {}, false},
      {"small w", smallW, false, {}, {}, {}, {}, false},
      {"parallel rows", parallel, false, {}, {}, {}, {}, false},
  };
  for (const DecomposeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const DecomposedTransform d(c.matrix);
    EXPECT_EQ(d.valid, c.valid ? 1 : 0);
    expectNear(d.rotation, c.rotation, 1e-6f);
    expectNear(glm::vec4(d.scale, 0), glm::vec4(c.scale, 0), 1e-6f);
    expectNear(d.translation, c.translation, 1e-6f);
    expectNear(d.perspective, c.perspective, 1e-6f);
    expectNear(glm::vec4(d.skew, 0), glm::vec4(0), 1e-6f);
    EXPECT_EQ(d.mirrored, c.mirrored ? 1 : 0);
  }
}

TEST(MatrixHelpers, RecompositionGivesTheMatrixBack)
{
  const glm::mat3 turn = rotationMatrixX(0.7f) * rotationMatrixY(-1.2f);
  glm::mat4 skewed(turn);
  skewed[1][0] += 0.3f;
  skewed[2][1] -= 0.2f;
  skewed = multiply(scaleMatrix({2.0f, 0.5f, 3.0f}), skewed);
  skewed[3] = glm::vec4(5, -7, 9, 1);
  glm::mat4 withPerspective = skewed;
  withPerspective[0][3] = 0.1f;
  withPerspective[1][3] = -0.2f;
  withPerspective[2][3] = 0.3f;
  withPerspective[3][3] = 2.0f;
  for (const glm::mat4& m : {skewed, withPerspective, scaleMatrix({1, -1, 1})})
  {
    const DecomposedTransform d(m);
    ASSERT_TRUE(d.valid);
    // Recomposition returns the matrix scaled so its w corner is 1, hence the division by m[3][3].
    expectNear(recomposeTransform(d.rotation, d.scale, d.skew, d.translation, d.perspective), m / m[3][3], 2e-5f);
  }
  // A perspective term of 2e-7 counts as present.
  glm::mat4 faint(1.0f);
  faint[0][3] = 2e-7f;
  const DecomposedTransform d(faint);
  EXPECT_NE(d.perspective.x, 0.0f);
}

TEST(MatrixHelpers, SplitViewProjection)
{
  const glm::mat4 view = multiply(glm::mat4(rotationMatrixY(0.4f)), translationMatrix({1, 2, -3}));
  const glm::mat4 projection = rows({1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.02f, -1, 0, 0, -2.02f, 0});
  glm::mat4 splitView;
  glm::mat4 splitProjection;
  splitViewProjection(multiply(view, projection), splitView, splitProjection);
  expectNear(splitView, view, 1e-5f);
  expectNear(splitProjection, projection, 1e-5f);

  // With no perspective terms, the view comes back as identity and the projection as the matrix
  // itself.
  glm::mat4 flat(1.0f);
  flat[0][2] = 0.0f;
  flat[0][3] = 0.0f;
  flat[2][2] = 0.0f;
  splitViewProjection(flat, splitView, splitProjection);
  EXPECT_TRUE(isIdentityMatrix(splitView));
  EXPECT_EQ(splitProjection, flat);
}

TEST(MatrixHelpers, DecomposedBlend)
{
  DecomposedTransform prev(glm::mat4(1.0f));
  DecomposedTransform cur(glm::mat4(1.0f));
  cur.rotation = glm::vec4(0, 0, 0.70711f, 0.70711f);
  cur.translation = glm::vec4(4, 0, 0, 1);
  cur.scale = glm::vec3(3);
  cur.mirrored = 1;

  const DecomposedTransform none = blendDecomposed(prev, cur, 0.5f, false, false, false, false, false, false);
  EXPECT_EQ(none.rotation, cur.rotation);
  EXPECT_EQ(none.scale, cur.scale);
  EXPECT_EQ(none.mirrored, 0);
  EXPECT_EQ(none.valid, 1);

  // With every flag set, translation and scale blend linearly: 0 + 0.25 × 4 = 1 and 1 + 0.25 × 2 =
  // 1.5.
  const DecomposedTransform spherical = blendDecomposed(prev, cur, 0.25f, true, true, true, true, true, true);
  expectNear(spherical.rotation, {0, 0, 0.2076f, 0.9782f}, 1e-3f);
  EXPECT_EQ(spherical.translation, glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(spherical.scale, glm::vec3(1.5f));
  const DecomposedTransform linear = blendDecomposed(prev, cur, 0.25f, false, true, false, false, false, false);
  // This is a normalised lerp: (0, 0, 0.177, 0.927) scaled to unit length gives (0, 0, 0.1874,
  // 0.9823), a little behind the spherical result.
  expectNear(linear.rotation, {0, 0, 0.1874f, 0.9823f}, 1e-3f);
  for (bool sphericalForm : {false, true})
  {
    expectNear(blendDecomposed(prev, cur, 1.0f, false, true, false, false, false, sphericalForm).rotation, cur.rotation,
               1e-5f);
    expectNear(blendDecomposed(prev, cur, 0.0f, false, true, false, false, false, sphericalForm).rotation,
               prev.rotation, 1e-5f);
    // Opposite signs: the short way.
    DecomposedTransform negated = cur;
    negated.rotation = -cur.rotation;
    expectNear(blendDecomposed(prev, negated, 0.25f, false, true, false, false, false, sphericalForm).rotation,
               sphericalForm ? spherical.rotation : linear.rotation, 1e-5f);
  }
}

} // namespace
} // namespace Kiln
