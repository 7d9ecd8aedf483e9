// Pieces that the OS-specific implementations and the shared code of the platform layer give each other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::detail
{

// The environment variable as a path when it is set and not empty (read as UTF-16 on Windows).
std::optional<std::filesystem::path> environment_path(const char* name);

// The per-user local application-data folder (without the program's folder name), when the OS tells; else why_none
// says why not.
std::optional<std::filesystem::path> user_data_base(std::string& why_none);

// What init_process does before it sets the SDL hints: on Windows the console, the timer resolution and the
// audio driver's environment value.
void prepare_process();

// Appends a piece of a child's output to what the process runner keeps of it (ProcessOptions::output): its last
// kKeptOutputBytes.
void keep_output(std::string& output, std::string_view piece);
// The interrupt handlers' shared part. With a watch the interrupt is noted (the first one's signal kept) and the
// watch's flag set; false without one: the handler then ends the process at once, with the line and the code below.
bool note_interrupt(int signal);
// The line that an interrupt ending the process writes, made without allocating (a signal handler makes it).
struct InterruptLine
{
  char text[48];
  std::size_t size;
};
InterruptLine interrupt_line(int signal);
int interrupt_end_code(int signal);
// The OS's handlers of the interrupts, whose shared part is above.
void install_interrupt_handlers();

// Storage of the calling thread's full name.
std::string& thread_name_storage();

#if defined(_WIN32)
// UTF-8 to UTF-16 and back, for paths and the Win32 calls of the platform layer and the process runner. Text that
// is not valid UTF-8 (UTF-16) is refused: std::filesystem::filesystem_error with std::errc::illegal_byte_sequence.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

} // namespace vesk::platform::detail
