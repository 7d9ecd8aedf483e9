/*
 * Checks the adapter selection rule by offering made-up adapters in enumeration order. A name
 * equal to the preferred one is taken at once and ends the enumeration. Otherwise the adapter with
 * the most memory wins, and the first one wins on ties. It also checks which adapter flag bits
 * make an adapter unusable.
 */
#include "easel/AdapterChoice.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

struct Adapter
{
  std::string name;
  uint64_t memory;
};

// Offers the adapters in order like the device's enumeration does; returns the taken index and how many were offered.
std::pair<int, size_t> Choose(const std::vector<Adapter>& adapters, const std::string& preferred)
{
  easel::AdapterChoice choice(preferred);
  int taken = -1;
  size_t offered = 0;
  // Offering stops as soon as finished() is true, which the offered count records; taken follows
  // the last offer that was accepted.
  for (size_t i = 0; i < adapters.size() && !choice.finished(); i++)
  {
    offered++;
    if (choice.offer(adapters[i].name, adapters[i].memory))
    {
      taken = int(i);
    }
  }
  return {taken, offered};
}

TEST(AdapterChoice, PicksByPreferredNameElseMostMemory)
{
  struct Case
  {
    const char* name;
    std::vector<Adapter> adapters;
    std::string preferred;
    int expected;
    size_t offered;
  };
  // The empty-name case shows that an empty preferred string still matches an empty description,
  // which is taken over a larger adapter that is never offered.
  const Case cases[] = {
      {"more memory wins, later in order", {{"A", 1 << 20}, {"B", 4 << 20}}, "", 1, 2},
      {"more memory wins, earlier in order", {{"B", 4 << 20}, {"A", 1 << 20}}, "", 0, 2},
      {"equal memory: the first", {{"A", 2 << 20}, {"B", 2 << 20}}, "", 0, 2},
      {"preferred name beats memory and stops", {{"A", 8 << 20}, {"B", 1 << 20}, {"C", 16 << 20}}, "B", 1, 2},
      {"unknown name: default choice", {{"A", 8 << 20}, {"B", 16 << 20}}, "Z", 1, 2},
      {"empty preferred name matches an empty description", {{"A", 8 << 20}, {"", 0}, {"C", 16 << 20}}, "", 1, 2},
      {"a single adapter without memory", {{"A", 0}}, "", 0, 1},
      {"nothing offered", {}, "", -1, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto [taken, offered] = Choose(c.adapters, c.preferred);
    EXPECT_EQ(taken, c.expected);
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(AdapterChoice, SkipsRemoteAndSoftwareAdapters)
{
  EXPECT_TRUE(easel::AdapterIsUsable(0x0));
  EXPECT_FALSE(easel::AdapterIsUsable(0x1)); // remote
  EXPECT_FALSE(easel::AdapterIsUsable(0x2)); // software rasteriser
  EXPECT_TRUE(easel::AdapterIsUsable(0x4));
}

} // namespace
