// Writes a recording of three pages (a voiced sound at 150 Hz, 22050 Hz) and
// its conditions (10 pixels a frame, 60 frames a page) into the folder given.
#include <cstdio>
#include <string>

#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  vocalyse::testing::write_wav(folder + "/speech.wav", vocalyse::testing::pulse_train(22050, 150.0, 3.2));
  vocalyse::testing::write_text(folder + "/vocset.cfg", vocalyse::testing::condition_text(80, 400, 20, 40, 10));
  return 0;
}
