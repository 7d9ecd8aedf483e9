#pragma once

#include <filesystem>

namespace Kiln
{
class TextureCache;
struct State;

// The "Textures" tab of the game editor: texture packs and texture dumps. Runs inside the editor's ImGui frame.
void drawTexturesTab(State& state, TextureCache& textureCache);

// The tab's actions, each with the file dialogs it needs; a cancelled dialog does nothing. The loads report their
// failures on standard error.
void loadPackFromDialog(TextureCache& textureCache);
void loadDirectoryFromDialog(TextureCache& textureCache);
// Asks again until a dialog is cancelled, then loads every chosen location in one call.
void loadPacksFromDialogs(TextureCache& textureCache);
void loadDirectoriesFromDialogs(TextureCache& textureCache);
// Stops dumping, or asks for the dump folder; a new dump writes every texture again.
void toggleTextureDumping(State& state);
} // namespace Kiln
