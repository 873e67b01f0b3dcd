// make_long_wav PATH RATE SECONDS: writes a synthetic recording for the
// long-run benchmark (scripts/measure-long-runs).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "long_support.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH RATE SECONDS\n", argv[0]);
    return 2;
  }
  try {
    vocalyse::testing::write_long_recording(argv[1], std::atoi(argv[2]), std::atof(argv[3]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
