// The keys of the inspector's popups. The text field of the name and path popups takes the keyboard as its popup
// appears, and Return in it presses the popup's OK when the text can be taken, or else leaves the keyboard in the
// field. Escape cancels every popup, as its Cancel (or only) button does.
#pragma once

#include <cstddef>

namespace Kiln
{
// Draws the field; true when Return was pressed in it.
bool popupTextField(const char* id, char* buffer, size_t size);
// Right after the field (before the popup's buttons): whether its Return presses OK, given whether the text can be
// taken; Return with text that cannot keeps the keyboard in the field.
bool returnPressesOk(bool returnPressed, bool acceptable);
// Inside a popup: true when Escape was pressed this frame.
bool escapeCancelsPopup();
} // namespace Kiln
