// The keys of the inspector's popups. The text field of the name and path popups takes the keyboard as its popup
// appears, and Return in it presses the popup's OK when the text can be taken, or else leaves the keyboard in the
// field. Return presses the OK (or only) button of the popups without a field, and Escape cancels every popup, as its
// Cancel (or only) button does: these two read a new press, never a key held from before.
#pragma once

#include <cstddef>

namespace Kiln
{
// Draws the field; true when Return was pressed in it.
bool popupTextField(const char* id, char* buffer, size_t size);
// Right after the field (before the popup's buttons): whether its Return presses OK, given whether the text can be
// taken; Return with text that cannot keeps the keyboard in the field.
bool returnPressesOk(bool returnPressed, bool acceptable);
// Inside a popup: true when Escape went down this frame.
bool escapeCancelsPopup();
// Inside a popup without a text field: true when Return (or keypad Enter) went down this frame.
bool returnConfirmsPopup();
} // namespace Kiln
