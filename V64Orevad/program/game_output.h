// Translation of every function of the game program and the files the game library is compiled from.
#pragma once

#include "V64Orevad/program/game_context.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace V64Orevad::program
{

// Generated C per file; files are filled to about this size so that parallel compile jobs take similar times.
constexpr size_t kChunkBytes = 192 * 1024;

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

// Writes funcs_<n>.c, vesk_sections.inc and, last, funcs.h into folder (created when missing); stale funcs_*.c
// files and funcs.h of an earlier run are removed first.
bool write_game_output(const GameProgram& program, const std::vector<std::string>& texts,
                       const std::filesystem::path& folder, size_t chunk_bytes, OutputSummary& summary,
                       std::string& error);

} // namespace V64Orevad::program
