/*
 * Hands the arguments to main_entry and returns its exit status.
 */
#include "driver/run.hpp"

int main(int argc, char** argv) {
  return keduza::driver::main_entry(argc, argv);
}
