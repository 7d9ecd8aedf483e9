// The menu's models and what connects them to its pages: table rows read and change model variables, each
// settings page's status line shows its file's last failed write, and the controls page lays out its preset,
// reset-all, binding table and controllers, with its status line and a capture's keys in the help line. Present
// thread.
#pragma once

#include "host/ui/controls_rows.h"
#include "host/ui/data_model.h"
#include "host/ui/menu_pages.h"
#include "host/ui/settings_models.h"

#include <array>
#include <string>
#include <vector>

namespace vesk::ui
{

// Element ids of one binding row: its four slots (the prefixes marked_text uses) and its reset button.
struct BindRowIds
{
  std::array<std::string, 4> slots;
  std::string reset;
};

// Everything behind the menu's pages; one per menu, owned by its controller.
struct MenuModels
{
  explicit MenuModels(Clock clock) : controls(clock) {}

  ModelContext context;
  SettingsModels settings;
  ControlsState controls;
  // The controls page's preset row and the element ids of its rows and controllers, made as they are needed.
  RowDef preset_row;
  RowBindings preset_bindings;
  std::vector<BindRowIds> row_ids;
  std::vector<std::array<std::string, 2>> pad_ids;
};

// Builds the models in their order and connects them to the pages; the listener the menu's frame calls.
MenuListener connect_pages(MenuModels& models, MenuPages& pages);

} // namespace vesk::ui
