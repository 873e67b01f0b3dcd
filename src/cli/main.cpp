// The vocalyse command (cli/entry_point.h).
#include "cli/entry_point.h"

int main(int argc, char** argv) { return vocalyse::run_command_line(argc, argv); }
