// A settings folder with every settings file loaded and the menu's models built over it.
#pragma once

#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx_settings.h"
#include "host/input/bindings.h"
#include "host/input/controller_list.h"
#include "host/input/input.h"
#include "host/ui/controls_rows.h"
#include "host/ui/data_model.h"
#include "host/ui/menu_state.h"
#include "host/ui/settings_models.h"
#include "host/ui/ui.h"
#include "tests/support/test_files.h"

#include <cstdio>
#include <gtest/gtest.h>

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
    build_models(m_context);
    build_cheats_model(m_context);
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
    reset_settings_models();
    reset_controls_state();
    reset_shared();
    general_settings::reset();
    gfx_settings::reset();
    dd::reset_state();
    cheats::reset();
    input::reset_bindings_store();
    input::clear_controller_list();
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
    DataModel* found = m_context.find(name);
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

  vesk::test::TempFolder m_folder;
  ModelContext m_context;
};

} // namespace vesk::ui::test
