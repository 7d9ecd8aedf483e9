// A course in game memory for the item and zone hooks: the world items record with its items and their
// instances, and a trigger-node table whose command lists the fixture writes.
#pragma once

#include "host/gfx/hooks/zones.h"
#include "tests/host/gfx/hooks/hook_fixture.h"

#include <initializer_list>
#include <string>

namespace vesk::test
{

class WorldFixture : public HookFixture
{
protected:
  static constexpr std::uint32_t items = 0x80600000;     // item records, 0x80 apart
  static constexpr std::uint32_t instances = 0x80680000; // instance records, 0x40 apart
  static constexpr std::uint32_t item_table = 0x80690000;
  static constexpr std::uint32_t node_table = 0x806A0000;
  static constexpr std::uint32_t nodes = 0x806B0000; // node records, 0x200 apart

  void SetUp() override
  {
    HookFixture::SetUp();
    dd::reset_zones();
    // Trig_SkipCommand: a box command runs to its terminator, anything else is 4 bytes.
    on(GameSymbol::Trig_SkipCommand,
       [this](std::uint8_t*, xrt_context* ctx)
       {
         const std::uint32_t command = static_cast<std::uint32_t>(ctx->r4);
         std::uint32_t next = command + 4;
         if (m_mem.get16(command) == 141)
         {
           std::uint32_t p = command + 6;
           while (m_mem.get16(p) != 255)
             p = ((p + 3) & ~3u) + 24;
           next = (p + 2 + 3) & ~3u;
         }
         ctx->r2 = xrt::sign_extend32(next);
       });
  }
  void TearDown() override
  {
    dd::reset_zones();
    HookFixture::TearDown();
  }

  static std::uint32_t item(std::uint32_t i) { return items + 0x80 * i; }
  static std::uint32_t instance(std::uint32_t i) { return instances + 0x40 * i; }

  // count items, all at the origin with radius 0 and id 100 + index.
  void make_items(std::uint32_t count)
  {
    const std::uint32_t world = at(GameSymbol::gWorldItems);
    m_mem.put32(world + 12, item_table);
    m_mem.put32(world + 16, count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
      m_mem.put32(item_table + 4 * i, item(i));
      m_mem.put32(item(i) + 4, instance(i));
      m_mem.put16(instance(i), 0);
      m_mem.put32(instance(i) + 28, 100 + i);
      place(i, 0, 0, 0);
      m_mem.putf(item(i) + 64, 0.0f);
      m_mem.putf(item(i) + 68, 5.0f);
    }
  }
  // Position and second position.
  void place(std::uint32_t i, float x, float y, float z)
  {
    const float p[3] = {x, y, z};
    for (std::uint32_t k = 0; k < 3; ++k)
    {
      m_mem.putf(item(i) + 36 + 4 * k, p[k]);
      m_mem.putf(item(i) + 52 + 4 * k, p[k]);
    }
  }

public:
  struct Box
  {
    std::int32_t x1, y1, z1, x2, y2, z2;
  };

protected:
  // Command list writer: returns the address after the end marker.
  struct Commands
  {
    WorldFixture& f;
    std::uint32_t at;
    Commands& edges()
    {
      f.m_mem.put16(at, 3);
      at += 4;
      return *this;
    }
    Commands& box(std::uint16_t mode, std::uint16_t inside, const Box& b)
    {
      f.m_mem.put16(at, 141);
      f.m_mem.put16(at + 2, mode);
      f.m_mem.put16(at + 4, inside);
      const std::uint32_t start = (at + 6 + 3) & ~3u;
      const std::int32_t v[6] = {b.x1, b.y1, b.z1, b.x2, b.y2, b.z2};
      for (std::uint32_t k = 0; k < 6; ++k)
        f.m_mem.put32(start + 4 * k, static_cast<std::uint32_t>(v[k]));
      f.m_mem.put16(start + 24, 255);
      at = (start + 24 + 2 + 3) & ~3u;
      return *this;
    }
    void end() { f.m_mem.put16(at, 0xFFFF); }
  };
  // A node of the given type; links are written where the type keeps them.
  Commands node(std::uint32_t index, std::uint16_t type, std::initializer_list<std::uint16_t> links = {},
                std::uint32_t item_id = 0)
  {
    const std::uint32_t address = nodes + 0x200 * index;
    m_mem.put32(node_table + 4 * index, address);
    m_node_count = std::max(m_node_count, index + 1);
    m_mem.put32(at(GameSymbol::gTrgNodes), node_table);
    m_mem.put32(at(GameSymbol::gTrgNodeCount), m_node_count);
    m_mem.put16(address, type);
    std::uint32_t list = address + (type == 5 ? 4 : type == 1 ? 6 : 2);
    if (type == 4 || type == 15)
      return Commands{*this, address + 2};
    m_mem.put16(list, static_cast<std::uint16_t>(links.size()));
    std::uint32_t p = list + 2;
    for (const std::uint16_t link : links)
    {
      m_mem.put16(p, link);
      p += 2;
    }
    if (type == 6)
    {
      const std::uint32_t id = (p + 3) & ~3u;
      m_mem.put32(id, item_id);
      return Commands{*this, id + 4};
    }
    return Commands{*this, p};
  }
  std::uint8_t zone_class(const Box& b, std::int32_t inside)
  {
    const auto& zones = dd::zone_table();
    const auto it = zones.find(dd::BoxKey{{b.x1, b.y1, b.z1, b.x2, b.y2, b.z2, inside}});
    return it == zones.end() ? 0xFF : it->second;
  }
  std::string load()
  {
    testing::internal::CaptureStdout();
    dd::refresh_items(m_mem.rdram(), at(GameSymbol::gWorldItems));
    dd::load_zones(m_mem.rdram(), &m_mem.ctx());
    return testing::internal::GetCapturedStdout();
  }

  std::uint32_t m_node_count = 0;
};

} // namespace vesk::test
