// The run driver: the console dialogue (MAIN) and the run sequence (compute).
#pragma once

#include <cstdio>

namespace keduza::driver {

// The whole program: arguments, dialogue, run. Returns the exit status; no
// exception leaves it.
int main_entry(int argc, char** argv);

// One run with the given console streams; returns the exit status.
int MAIN(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace keduza::driver
