// What the batch tests read back: a folder's files, and the conditions of
// their batches.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace vocalyse::testing {

// Every regular file below root, hidden ones included, by its path relative
// to root ("a/x.txt"), with its bytes.
std::map<std::string, std::string> read_tree(const std::filesystem::path& root);

// A condition file for the batch tests: 80 to 400 Hz, frames of 10 ms, a
// window of 30 ms, 10 pixels a frame (60 frames to a page).
std::string batch_conditions();

// Sets when the file was last modified, seconds from now (links followed):
// file times are taken from a clock too coarse to order files written one
// after the other.
void set_modified(const std::string& name, int seconds_from_now);

}  // namespace vocalyse::testing
