// A settings folder with every settings file loaded and a menu with its models built over it.
#pragma once

#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx_settings.h"
#include "host/input/bindings.h"
#include "host/input/controller_list.h"
#include "host/input/input.h"
#include "host/ui/menu_controller.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "tests/support/test_files.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace vesk::ui::test
{

class MenuFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_all_state();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    set_ui_folders(m_folder / "ui", m_folder.path());
    general_settings::load(m_folder.path());
    gfx_settings::load(path("graphics.cfg"));
    gfx_settings::save(path("graphics.cfg"));
    cheats::load(m_folder.path());
    input::load_controls(m_folder.path());
    s_now = 1'000'000'000;
    m_controller.connect_models();
    output();
  }

  void TearDown() override
  {
    // Assertion messages went to the captured streams too.
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    if (HasFailure())
      std::fputs(printed.c_str(), stdout);
    reset_all_state();
  }

  static void reset_all_state()
  {
    reset_shared();
    general_settings::reset();
    gfx_settings::reset();
    dd::reset_state();
    cheats::reset();
    input::reset_bindings_store();
    input::clear_controller_list();
    set_samples_drawn({});
  }

  // What was printed since the last call (standard output, then standard error).
  std::string output()
  {
    std::string text = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    return text;
  }

  DataModel& model(const char* name)
  {
    DataModel* found = m_controller.models().context.find(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }

  // A text the menu publishes for the "ui" command.
  static std::string published(std::string SharedState::*text)
  {
    std::lock_guard lock(shared().state_mutex);
    return shared().*text;
  }
  static bool capturing() { return shared().capture_active.load(); }

  std::filesystem::path path(const char* name) const { return m_folder / name; }
  std::string file(const char* name) const { return vesk::test::read_file(path(name)); }

  ControlsState& controls() { return m_controller.models().controls; }
  SettingsModels& settings() { return m_controller.models().settings; }

  // The clock of the menu's frames and of the rebinding capture.
  inline static std::int64_t s_now = 0;
  static std::int64_t now() { return s_now; }
  vesk::test::TempFolder m_folder;
  // The menu that owns the models.
  MenuController m_controller{now};
};

} // namespace vesk::ui::test
