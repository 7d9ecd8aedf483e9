// The audio RSP task runners handed to the runtime: the game library's translated audio microcode,
// or nothing at all under --null-audio.
#pragma once

#include <cstdint>
#include <functional>

namespace vesk::audio
{

// Runs the translated microcode on the runtime's RSP data memory; counts and reports (the first
// five) failures, and always returns 1 so the task never fails.
int run_audio_task(std::uint8_t* rdram, std::uint32_t ucode_address);
// Returns 1 without running anything.
int null_audio_task(std::uint8_t* rdram, std::uint32_t ucode_address);
// Runs read while no audio task runs: the microcode writes RDRAM on the SP Task Thread.
void between_audio_tasks(const std::function<void()>& read);
// The loaded library's audio entry (set_audio_entry); 0 when none is set.
int call_aspMain(std::uint8_t* rdram, std::uint32_t ucode_address);

// The translated audio microcode's entry of the loaded game library; start-up passes it in once the
// library is loaded (null: no library).
using AudioEntry = int (*)(std::uint8_t* rdram, std::uint32_t ucode_address, std::uint8_t* dmem);
void set_audio_entry(AudioEntry entry);

} // namespace vesk::audio
