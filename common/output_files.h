// Files and folders the user names for output (a command's or an option's path): opened and made so that no
// thread the game, the renderer or the command channel needs ever waits on them, and written, where they can be
// large, on a thread of their own.
#pragma once

#include "common/file_replace.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vesk
{

// Opens the file with open_regular_file (an existing link, folder, FIFO or device is refused, the open never waits).
// Null when refused or not opened; reason (when given) then tells why in a few words: "not a regular file" or the
// system's text.
std::FILE* open_output_file(const std::filesystem::path& path, const char* mode, std::string* reason = nullptr);

// Checks, before anything is written, that the path can take an output file: a link, folder, FIFO or device there is
// refused ("not a regular file"), and a file must be possible beside it (one is made and removed again), so that a
// missing or read-only folder is reported at once. False with the reason.
bool check_output_path(const std::filesystem::path& path, std::string* reason = nullptr);

// Writes an output file whole: write fills a temporary file of its own beside the path, which takes the path's
// place once every byte is written. When a step fails the path is left as it was. False with the reason.
bool write_output_file(const std::filesystem::path& path, const FileWriter& write, bool text = false,
                       std::string* reason = nullptr);

// Creates the folder and its missing parents. When that fails (a part of the path is a file, "x/../y" past a
// missing x), removes the parents it made, so that a refused path leaves nothing behind; reason tells why.
bool create_output_folder(const std::filesystem::path& folder, std::string* reason = nullptr);

// Whether the folder, with its missing parents, could be made and written in, found without making or writing
// anything: it, or the nearest of its parents that exists, is a folder the process may add entries to (as far as the
// system tells without a write). False with the reason ("Not a directory" for a file in the way).
bool check_output_folder(const std::filesystem::path& folder, std::string* reason = nullptr);

// Runs write on the one output-writing thread, after the writes queued before it. False (write dropped) when the
// bytes it holds would take what waits past 256 MiB.
bool write_in_background(std::function<void()> write, std::size_t bytes);

// Returns once every write queued so far has run (at quit, so that no output asked for is cut short).
void finish_background_writes();

} // namespace vesk
