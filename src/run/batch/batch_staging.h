// Where one recording's files are written before they are moved into place:
// each file whole beside its final name (base/whole_file.h: a new hidden
// file), and the pages in a hidden temporary folder there, so that every
// move is a rename within one file system and nobody ever sees a file half
// written under its final name. What was not moved into place is removed
// when the staging ends.
//
// The batch's naming scheme: every hidden name it makes in the output folder
// carries its tag, "vocalyse-batch-" and the process id:
//
//   OUT/.vocalyse-batch-4242.lock        the batch's lock, held while it runs
//   OUT/a/.x.txt.vocalyse-batch-4242-7.tmp  a file before it is in place
//                                           (or an earlier file kept aside
//                                           while the recording's files move)
//   OUT/a/.vocalyse-batch-4242-Xy12Zw/   the pages before they are in place
//
// A batch that is killed leaves these behind; the next batch into the same
// folder removes those of every batch whose lock nobody holds any more (a
// lock dies with its process, so a process id used again by another program
// never makes a dead batch look alive, nor a live one dead).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "run/run_options.h"

namespace vocalyse {

class Staging {
 public:
  // tag: the batch's (batch_tag()). out_folder (and its parents) is made
  // when it is missing, at the first file or folder that cannot be made
  // without it: "** Error to open %s **" with first_output, status 1, and a
  // hint that says why. With out_dir (OUTDIR, which out_folder is inside),
  // the folders below OUTDIR are made or entered one at a time without
  // following a link, before the first file: a link planted at OUT/a is
  // refused, never written through (OUTDIR itself may be a link).
  Staging(std::string out_folder, const std::string& first_output, std::string tag,
          std::string out_dir = {});
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Makes the temporary file of the output file_name (a name in the out
  // folder) and gives it as the output's target: its name, the final name,
  // and its descriptor, open for writing until move_into_place() (the
  // output writes through it; OutputTarget). "** Error to open %s **" with
  // the final name, status 1.
  OutputTarget file(const std::string& file_name);
  // The temporary folder for files whose names the run chooses (the pages);
  // made at the first call, new and the staging's own (the screen's
  // pages_dir_new). "** Error to open %s **" with first_output.
  const std::string& folder();

  // Puts every file in place, over the files of the same names, all or none:
  // - a file there that another process holds locked (a single run writing
  //   it), or that holds a recording, is refused before anything moves:
  //   "** Error to open %s **" with its name and the single run's hint;
  // - a rename that fails puts back the files this call had already
  //   replaced (and removes those it had added): "** Error to write %s **"
  //   with the name of the file that failed and a hint with the reason.
  // Status 1. Gives the names the folder's files got.
  std::vector<std::string> move_into_place();

  // The text with every temporary name replaced by the final one.
  std::string shown_outside(std::string text) const;

 private:
  void make_folder();

  void enter_folders();

  std::string out_folder_;
  std::string first_output_;
  std::string tag_;
  std::string out_dir_;
  bool folder_made_ = false;  // make_folder() has run
  struct StagedFile {
    WholeFile file;         // its target the final name
    std::string temporary;  // kept once the file is in place, for shown_outside
  };
  std::vector<StagedFile> files_;
  std::string folder_;
  bool moved_ = false;
};

// This process's tag: "vocalyse-batch-" and the process id.
std::string batch_tag();

// The lock of a batch on its output folder (OUT/.<tag>.lock, flock), held
// from the first file the batch writes there to its end, then removed. A
// lock that cannot be made is no fault: the batch runs unlocked (a later
// batch then cannot remove what this one might leave).
class BatchLock {
 public:
  BatchLock(const std::string& out_dir, const std::string& tag);
  ~BatchLock();
  BatchLock(const BatchLock&) = delete;
  BatchLock& operator=(const BatchLock&) = delete;
  // The lock file was there already: a dead batch of the same process id
  // left it.
  bool found_earlier() const { return found_earlier_; }

 private:
  std::string name_;
  int descriptor_ = -1;
  bool found_earlier_ = false;
};

// Removes, below out_dir, the hidden files and folders of the naming scheme
// above whose batch is no longer running (its lock file there is held by
// nobody), and those batches' lock files. own_tag, whose lock the caller
// holds and which has written nothing yet, counts as such a batch when its
// lock file was there before (own_lock_found): a dead batch of the same
// process id left it. Names of the scheme without a lock file are no
// batch's and stay. Gives the number of files removed, those in the pages'
// folders included.
size_t remove_leftovers(const std::string& out_dir, const std::string& own_tag,
                        bool own_lock_found);

}  // namespace vocalyse
