// The program: the console dialogue and the command line, both one run of the pipeline.
#pragma once

#include <cstdio>

#include "driver/guard.hpp"

namespace keduza::driver {

// The whole program: arguments, dialogue, run. Returns the exit status; no
// exception leaves it.
int main_entry(int argc, char** argv);

// One run with the given console streams; returns the exit status. `standard`
// says which standard descriptors were closed when the program started.
int run_dialogue(std::FILE* in, std::FILE* out, std::FILE* err,
                 const StandardDescriptors& standard = StandardDescriptors{});

}  // namespace keduza::driver
