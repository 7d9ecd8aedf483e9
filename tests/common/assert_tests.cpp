// The two assert tiers: VESK_ASSERT is on in every build and names the broken condition; VESK_DEBUG_ASSERT
// is on where NDEBUG is not defined (or VESK_DEBUG_ASSERTS is) and otherwise does not even evaluate.
#include "common/assert.h"

#include <gtest/gtest.h>

namespace
{

TEST(AssertDeathTest, TheAlwaysOnTierNamesTheConditionAndAborts)
{
  const int owner = 2;
  VESK_ASSERT(owner == 2);
  EXPECT_DEATH(VESK_ASSERT(owner == 1), "\\[vesk\\] assertion failed: owner == 1 \\(.*assert_tests.cpp:[0-9]+, ");
}

TEST(Assert, TheDebugTierIsOnOnlyInDebugBuilds)
{
  int evaluated = 0;
  VESK_DEBUG_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, VESK_DEBUG_ASSERTS_ON ? 1 : 0);
}

} // namespace
