// Connects the menu's pages to the models: table rows read and change model variables, each settings page shows
// its file's last failed write, and the controls page lays out its preset, reset-all, status line, binding rows
// and controllers. Present thread.
#pragma once

namespace vesk::ui
{

class ModelContext;

void connect_pages(ModelContext& models);
// Drops everything connect_pages set, before the models go away.
void disconnect_pages();

} // namespace vesk::ui
