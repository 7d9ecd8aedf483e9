// Step rides: armed only before a game version is active, and ended by the game library's step hook
// because no version has a step profile.
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/harness/harness.h"
#include "tests/support/guest_memory.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

class StepRide : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_host_core();
    reset_harness();
  }
  void TearDown() override
  {
    reset_harness();
    reset_host_core();
  }
  void activate()
  {
    static CodeClassRecord s_record;
    s_record.name = "us";
    add_code_class(&s_record);
    version_table_begin()->activate();
  }

  test::TempFolder m_folder;
  test::GuestMemory m_mem;
};

TEST_F(StepRide, ArmedStepRecordingEndsAtTheStepHook)
{
  ASSERT_TRUE(ride::set_step_option("1/30"));
  ASSERT_TRUE(ride::start_recording(m_folder / "step.ride"));
  EXPECT_EQ(ride::step_phase(), ride::StepPhase::armed);
  EXPECT_TRUE(ride::step_active());
  // An armed step recording does not hold back a new request; a file that cannot be read is refused
  // and leaves the ride armed.
  EXPECT_FALSE(ride::start_playback(m_folder / "step.ride"));
  EXPECT_EQ(ride::last_error(), "input-file");

  testing::internal::CaptureStdout();
  m_mem.call(vesk_ride_step_begin, {});
  m_mem.call(vesk_ride_step_end, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] ride: step-invalid-profile\n");
  EXPECT_EQ(ride::step_phase(), ride::StepPhase::failed);
  EXPECT_FALSE(ride::step_active());
  EXPECT_EQ(ride::last_error(), "step-invalid-profile");

  // Once failed, the hook returns at once.
  testing::internal::CaptureStdout();
  m_mem.call(vesk_ride_step_begin, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(StepRide, StepHooksDoNothingWithoutAStepRide)
{
  ASSERT_TRUE(ride::start_recording(m_folder / "plain.ride"));
  EXPECT_FALSE(ride::step_active());
  testing::internal::CaptureStdout();
  m_mem.call(vesk_ride_step_begin, {});
  m_mem.call(vesk_ride_step_end, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ride::step_phase(), ride::StepPhase::none);
}

TEST_F(StepRide, StepRidesAreRefusedOnceAGameVersionIsActive)
{
  ASSERT_TRUE(ride::set_step_option("1/30"));
  activate();
  g_host_state.rdram.store(m_mem.rdram());
  struct Case
  {
    std::uint32_t skater;
    const char* error;
  };
  const Case cases[] = {{0, "step-unsupported-version"}, {0x80200000, "step-present-body-arm"}};
  for (const Case& c : cases)
  {
    m_mem.put32(symbol_value(GameSymbol::gSkater), c.skater);
    EXPECT_FALSE(ride::start_recording(m_folder / "step.ride"));
    EXPECT_EQ(ride::last_error(), c.error);
    EXPECT_FALSE(ride::step_active());
    EXPECT_FALSE(std::filesystem::exists(m_folder / "step.ride"));
  }
}

} // namespace
} // namespace vesk
