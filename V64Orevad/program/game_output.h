// Translation of every function of the game program and the files the game library is compiled from.
#pragma once

#include "V64Orevad/program/game_context.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace V64Orevad::program
{

// Generated C per file: bounds of the file size and the share of the code still to place that the next file
// takes. Larger files spend less of the compile on each file's fixed cost; the small last files let parallel
// compile jobs end together.
constexpr size_t kLargestFileBytes = 512 * 1024;
constexpr size_t kSmallestFileBytes = 64 * 1024;
constexpr size_t kFileSpread = 8;

struct OutputSummary
{
  size_t translated = 0; // functions translated from MIPS code, static functions included
  size_t statics = 0;    // functions found as jal targets that the symbol file does not list
  size_t bound = 0;
  size_t replaced = 0;
  size_t files = 0; // funcs_*.c files
  size_t bytes = 0; // generated C in those files
};

// Translates every function, adding the static functions that calls reach until no new one appears.
bool translate_game(GameProgram& program, std::vector<std::string>& texts, OutputSummary& summary, std::string& error);

// Writes funcs_<n>.c (largest first, n zero-padded to one width), vesk_sections.inc and, last, funcs.h into
// folder (created when missing); stale funcs_*.c files and funcs.h of an earlier run are removed first.
bool write_game_output(const GameProgram& program, const std::vector<std::string>& texts,
                       const std::filesystem::path& folder, OutputSummary& summary, std::string& error);

} // namespace V64Orevad::program
