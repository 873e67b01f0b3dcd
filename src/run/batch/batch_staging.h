// Where one recording's files are written before they are moved into place:
// each file whole beside its final name (base/whole_file.h: a new hidden
// file, synced and renamed into place), and the pages in a hidden temporary
// folder there (".vocalyse-XXXXXX"), so that every move is a rename within
// one file system and nobody ever sees a file half written under its final
// name. What was not moved into place is removed when the staging ends.
#pragma once

#include <string>
#include <vector>

#include "base/whole_file.h"

namespace vocalyse {

class Staging {
 public:
  // Creates out_folder (and its parents) when missing;
  // "** Error to open %s **" with first_output, status 1.
  Staging(std::string out_folder, const std::string& first_output);
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Makes the temporary file of the output file_name (a name in the out
  // folder) and gives its name. "** Error to open %s **" with the final
  // name, status 1.
  std::string file(const std::string& file_name);
  // The temporary folder for files whose names the run chooses (the pages);
  // made at the first call. "** Error to open %s **" with first_output.
  const std::string& folder();

  // Renames every file into place, over the files of the same names.
  // "** Error to write %s **" with the final name, status 1. Gives the
  // names the folder's files got.
  std::vector<std::string> move_into_place();

  // The text with every temporary name replaced by the final one.
  std::string shown_outside(std::string text) const;

 private:
  std::string out_folder_;
  std::string first_output_;
  struct StagedFile {
    WholeFile file;         // its target the final name
    std::string temporary;  // kept once the file is in place, for shown_outside
  };
  std::vector<StagedFile> files_;
  std::string folder_;
  bool moved_ = false;
};

}  // namespace vocalyse
