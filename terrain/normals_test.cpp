#include "terrain/normals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

struct PackCase {
  float x, y, z;
  PackedNormal expected;
};

TEST(PackNormal, FieldsTruncateTowardZeroAndAreOredUnmasked) {
  const PackCase cases[] = {
      {0, 0, 1, 0xFA1F43E8u},
      {-1, 0, 0, 0x000003E8u},
      {1, 0, 0, 0x003E83E8u},
      {0, 1, 0, 0x001F47D0u},
      {0, -1, 0, 0x001F4000u},
      // 292.893..., 707.106...: rounding to nearest would give 293 and 707.
      {-0.70710677f, 0, 0.70710677f, 0xB0C923E8u},
      // x fields 1000, 999 and 1999 (1000 + 999 << 11 etc.).
      {0.0005f, 0, 0, (1000u << 11) | 1000u},
      {-0.0005f, 0, 0, (999u << 11) | 1000u},
      {0.9999f, 0, 0, (1999u << 11) | 1000u},
      // x * 1000 + 1000 lies in (-1, 0): truncation gives 0, flooring would
      // give -1 and fill the word.
      {-1.0000001f, 0, 0, 0x000003E8u},
      // 0.49999997 * 1000 + 1000 = 1499.99997 in double; rounded to a float
      // on the way it would become 1500.
      {0.49999997f, 0.49999997f, 0, (1499u << 11) | 1499u},
      // Out of range: y = 2500 runs into the x field, z = 1500 loses its
      // bits above the lowest 10, x = -1000 sets every bit from 11 up.
      {0, 1.5f, 0, 2500u | (1000u << 11)},
      {0, 0, 1.5f, (1000u << 11) | 1000u | (1500u << 22)},
      {-2, 0, 0, 1000u | (static_cast<uint32_t>(-1000) << 11)},
      // Negative zeros pack like zeros.
      {-0.0f, -0.0f, 1, 0xFA1F43E8u},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(packNormal(c.x, c.y, c.z), c.expected) << c.x << ", " << c.y << ", " << c.z;
  }
}

TEST(PackNormal, NonFiniteFieldsCountAsZero) {
  const float inf = INFINITY;
  EXPECT_EQ(packNormal(NAN, 0, 1), (1000u << 22) | 1000u);
  EXPECT_EQ(packNormal(0, -inf, 1), (1000u << 22) | (1000u << 11));
  EXPECT_EQ(packNormal(0, 0, inf), (1000u << 11) | 1000u);
  EXPECT_EQ(packNormal(3e38f, 0, 1), (1000u << 22) | 1000u);
}

struct TriangleCase {
  Vec3 u, v, expected;
};

void expectSameBits(const Vec3& got, const Vec3& want) {
  EXPECT_EQ(std::bit_cast<uint32_t>(got.x), std::bit_cast<uint32_t>(want.x)) << got.x << " vs " << want.x;
  EXPECT_EQ(std::bit_cast<uint32_t>(got.y), std::bit_cast<uint32_t>(want.y)) << got.y << " vs " << want.y;
  EXPECT_EQ(std::bit_cast<uint32_t>(got.z), std::bit_cast<uint32_t>(want.z)) << got.z << " vs " << want.z;
}

TEST(TriangleNormal, UnitNormalTurnedUp) {
  const TriangleCase cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // Cross product (0, 0, -1) turned up: x and y become negative zeros.
      {{0, 1, 0}, {1, 0, 0}, {-0.0f, -0.0f, 1}},
      // Edge lengths do not matter.
      {{2, 0, 0}, {0, 3, 0}, {0, 0, 1}},
      {{1, 0, 1}, {0, 1, 0}, {-0.70710677f, 0, 0.70710677f}},
      // Vertical planes: z is zero and the operand order decides the sign.
      {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const TriangleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "u=(" << c.u.x << "," << c.u.y << "," << c.u.z << ") v=(" << c.v.x
                                    << "," << c.v.y << "," << c.v.z << ")");
    expectSameBits(triangleNormal(c.u, c.v), c.expected);
  }
  const Vec3 swapped = triangleNormal({0, 1, 0}, {1, 0, 0});
  EXPECT_EQ(packNormal(swapped.x, swapped.y, swapped.z), packedUpNormal);
}

// Other ways to evaluate the cross product and the squared length, to show
// that the knife-edge cases below tell them apart from the model.
enum class Arith { kModel, kFloat, kFma };

float crossTerm(Arith a, float p, float q, float r, float s) {  // p*q - r*s
  if (a == Arith::kFloat) return p * q - r * s;
  if (a == Arith::kFma) return std::fma(p, q, -(r * s));
  return static_cast<float>(static_cast<double>(p) * q - static_cast<double>(r) * s);
}

float squaredLength(Arith a, const Vec3& c) {
  if (a == Arith::kFloat) return (c.x * c.x + c.y * c.y) + c.z * c.z;
  if (a == Arith::kFma) return std::fma(c.z, c.z, std::fma(c.y, c.y, c.x * c.x));
  return static_cast<float>((static_cast<double>(c.x) * c.x + static_cast<double>(c.y) * c.y) +
                            static_cast<double>(c.z) * c.z);
}

PackedNormal packedNormalIn(Arith cross, Arith squares, const Vec3& u, const Vec3& v) {
  const Vec3 c{crossTerm(cross, u.y, v.z, u.z, v.y), crossTerm(cross, u.z, v.x, u.x, v.z),
               crossTerm(cross, u.x, v.y, u.y, v.x)};
  const float len = std::sqrt(squaredLength(squares, c));
  Vec3 n{c.x / len, c.y / len, c.z / len};
  if (n.z < 0) n = {-n.x, -n.y, -n.z};
  return packNormal(n.x, n.y, n.z);
}

struct KnifeEdge {
  // Edges of a rebuild triangle from a vertex displaced by (a, b) / 256:
  // u = (1 - a/256, -b/256, uz), v = (1 - a/256, 1 - b/256, vz).
  int a, b;
  float uz, vz;
  PackedNormal model;
};

// Normals that lie within a float step of a field boundary, so that the
// last bit of a component decides the packed word. A float or fused
// evaluation of either the cross product or the squared length gives
// another word than the double-then-round model.
TEST(TriangleNormal, KnifeEdgesNeedTheDoubleModel) {
  const KnifeEdge cases[] = {
      {126, -102, -0x1.7eb624p+1f, -0x1.46adb2p+1f, 0x27BE03A2u},
      {-89, 127, -0x1.3137fp+1f, -0x1.d8cf9ep+1f, 0x59B87DBDu},
      {20, -107, 0x1.e8df3cp-1f, -0x1.badf3cp-2f, 0x68C9762Du},
  };
  for (const KnifeEdge& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.a << " b=" << c.b);
    const float ex = 1 - c.a / 256.0f;
    const Vec3 u{ex, -c.b / 256.0f, c.uz};
    const Vec3 v{ex, 1 - c.b / 256.0f, c.vz};
    const Vec3 n = triangleNormal(u, v);
    EXPECT_EQ(packNormal(n.x, n.y, n.z), c.model);
    // Not a vertical plane, so the operand order does not matter.
    const Vec3 m = triangleNormal(v, u);
    EXPECT_EQ(packNormal(m.x, m.y, m.z), c.model);
    EXPECT_EQ(packedNormalIn(Arith::kModel, Arith::kModel, u, v), c.model);
    EXPECT_NE(packedNormalIn(Arith::kFloat, Arith::kModel, u, v), c.model);
    EXPECT_NE(packedNormalIn(Arith::kFma, Arith::kModel, u, v), c.model);
    EXPECT_NE(packedNormalIn(Arith::kModel, Arith::kFloat, u, v), c.model);
    EXPECT_NE(packedNormalIn(Arith::kModel, Arith::kFma, u, v), c.model);
  }
}

}  // namespace
