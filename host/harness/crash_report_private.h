// The crash report's shared writer and the platform side that catches the fault and walks the stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vesk::crash
{

constexpr int s_max_frames = 64;
constexpr std::size_t s_path_bytes = 1200;

struct InnermostGameFunction
{
  char name[64] = {};
  std::uint32_t address = 0;
};

// The UTF-8 crash.log path (for the last line) and, on Windows, its UTF-16 form for opening.
const char* log_path_utf8();
const wchar_t* log_path_wide();

// Marks the report as started; false when one already was (the caller then ends the process with 3).
bool begin_report();
// The report's lines, each formatted into a fixed buffer and written with emit.
void write_header(const char* name, std::int32_t code, const void* address);
// game 0: a host frame; the first game frame also fills innermost.
void write_frame(int number, std::uintptr_t pc, const char* name, std::uintptr_t offset, std::uint32_t game,
                 InnermostGameFunction& innermost);
void write_footer(const InnermostGameFunction& innermost);

// Platform side: writes the text to the open crash.log and to standard error.
void emit(const char* text);
// Platform side: why crash.log did not take the whole report (not opened, or a write failed); null when it did.
const char* log_failure();
// Platform side: a line naming the limit on the program's memory when one is set (a fault inside a library, the
// graphics driver's among them, may be its running out of room there); empty otherwise.
void memory_limit_line(char* line, std::size_t size);
// Platform side: installs the fault and abort handlers.
void install_handlers();

} // namespace vesk::crash
