// The recordings of a batch: every positional argument is a recording or a
// folder, searched recursively for recordings, and all of them make one list
// in the byte order of their relative paths, so that the order (of the work,
// the summary and the messages) never depends on the order of the arguments
// or of the folders' listings.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_guard.h"
#include "run/run_options.h"

namespace vocalyse {

struct BatchRecording {
  // The name the run opens, shows on its pages and writes in the result
  // header: the argument as typed, or the folder argument joined with the
  // path below it ("corpus" + "a/x.wav" = "corpus/a/x.wav").
  std::string data_file_name;
  // Where its outputs go below the output folder: the path below the folder
  // argument ("a/x.wav"), or the file name of a file argument ("x.wav").
  std::string relative_path;
  // Not empty for an entry of a folder that cannot be a recording: the
  // message of its failed line in the summary. Such an entry writes nothing.
  std::string not_read;
  // The file at data_file_name as the search found it (links followed);
  // exists is false when nothing is there.
  FileIdentity identity = {};
};

// What the search met besides the recordings, for a batch that finds none.
struct SearchNotes {
  // Files in the folders that are no recordings now but would be with
  // --convert (not counted with it), and their extensions, lower case,
  // each once, in the order met.
  size_t convertible = 0;
  std::vector<std::string> convertible_extensions;
};

// The extensions (lower case, with the dot) that make a file in a folder a
// recording. Only WAV files are read today; the reader through libsndfile
// (--convert) adds here every extension it takes, when its option is set.
std::span<const std::string_view> recording_extensions(const RunOptions& options);

// Whether the file name ends in one of the extensions, in any case.
bool is_recording_name(std::string_view file_name, const RunOptions& options);

// The recordings of the arguments, sorted (equal relative paths, which the
// batch refuses, in the order of the arguments). An argument that is not a folder
// is a recording whatever its name (a missing file fails as its run would).
// Files and folders whose names start with '.' are passed over in a folder,
// as a shell's wildcard passes them over, and so are links to folders and
// files that are no recordings. A folder that cannot be listed, an entry that
// cannot be looked at (a link that loops, whatever its name), and an entry
// named like a recording that is no regular file (a FIFO, a device, a link
// to nothing) are entries with not_read set:
//   "** Not read: the folder cannot be listed (Permission denied) **"
//   "** Not read: the entry cannot be looked at (Too many levels of symbolic links) **"
//   "** Not read: a FIFO, not a regular file **"
//   "** Not read: a link to nothing **"
std::vector<BatchRecording> find_recordings(const std::vector<std::string>& arguments,
                                            const RunOptions& options,
                                            SearchNotes* notes = nullptr);

// The name without its last extension ("a/x.wav" -> "a/x"); a name whose
// only dot is its first character keeps it (".wav").
std::string without_extension(std::string_view path);

// folder + '/' + name, without doubling a '/' that ends the folder.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace vocalyse
