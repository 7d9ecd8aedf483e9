// Test-only runtime for translated programs: function lookup over the running program's table, fatal calls.
#pragma once

#include "tests/V64Orevad/diff_program.h"

void diff_set_program(const DiffProgram* program);
