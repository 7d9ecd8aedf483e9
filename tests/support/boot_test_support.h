// Shared pieces of the boot tests: an RDRAM reservation, a fresh temporary folder, and a registered
// and started game whose stored files go there.
#pragma once

#include "tests/support/test_files.h"
#include "xrt/rdram.h"
#include "xrt/rdram_reservation.h"
#include "xrt/registration.h"
#include "xrt/start.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace boot_test
{

// One reservation per process; tests run one per process under CTest.
inline std::uint8_t* rdram()
{
  static xrt::RdramReservation* s_rdram = []
  {
    auto* reservation = new xrt::RdramReservation;
    EXPECT_TRUE(reservation->reserve());
    return reservation;
  }();
  return s_rdram->base();
}

inline std::filesystem::path temp_folder(const std::string& tag)
{
  const std::filesystem::path folder = vesk::test::test_temp_path("vesk_boot_" + tag + "_");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline xrt::GameRegistration registration(const std::string& game_id, std::uint64_t rom_hash,
                                          std::uint32_t save_type = 0)
{
  xrt::GameRegistration game;
  game.rom_hash = rom_hash;
  game.internal_name = "VESK3";
  game.display_name = "Vesk Curbline 3 (USA)";
  game.game_id = game_id;
  game.save_type = save_type;
  return game;
}

} // namespace boot_test
