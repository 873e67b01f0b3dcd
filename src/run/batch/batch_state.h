// What --resume knows of the batches that wrote OUTDIR before: for every
// line of the summary, the fingerprint of the inputs that made it, so that a
// line is kept only when its inputs are the same. Two files of OUTDIR hold
// them, whether or not --provenance is given:
//
//   OUTDIR/.vocalyse-state    the fingerprints of the summary's lines, written
//                             whole at the end of every batch (with the
//                             summary), through base/whole_file.h
//   OUTDIR/.vocalyse-journal  the lines finished so far by the batch that
//                             runs (or was killed), each with its
//                             fingerprint, appended one whole record at a
//                             time; removed once the summary is in place
//
// Both start with the same two lines: "vocalyse batch state 1" and
// "batch " and the fingerprint of the batch (the summary's heading, the
// options that change results, the version); a file of another batch's
// fingerprint holds nothing that is kept. Then one record a line of the
// summary: "<fingerprint>\t<length>\t<the summary's line>\n", the line
// whole with its line end, its length in bytes, so that a record cut short
// by a kill is known and passed over.
//
// A recording's fingerprint: its size, its modification time (ns), a hash
// of its bytes (XXH3, 64 bits: a file replaced by an older copy, or by one
// of the same size and time, is another file), the condition file named in
// its line and a hash of that file's text, and a hash of its TextGrid's
// bytes ("-" for none). Hashing reads each recording once more, at some
// gigabytes a second: far less than its analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "run/run_options.h"

namespace vocalyse {

inline constexpr const char* batch_state_file_name = ".vocalyse-state";
inline constexpr const char* batch_journal_file_name = ".vocalyse-journal";

// 16 hexadecimal digits of XXH3 (64 bits).
std::string text_hash(std::string_view text);
// The same of a file's bytes, read in blocks; none when it cannot be opened
// or read, is no regular file, or a signal ended the reading (which the
// caller notices: nothing is thrown).
std::optional<std::string> file_hash(const std::string& path);

// The fingerprint of one recording's inputs, a text without tabs or line
// ends. textgrid empty: no TextGrid is read.
std::string recording_fingerprint(const std::string& recording_path,
                                  const std::string& condition_name, std::string_view condition_text,
                                  const std::string& textgrid);

// The fingerprint of the batch: what changes every line of its summary
// (the options of the runs that change results, the heading, the version).
std::string batch_fingerprint(const RunOptions& run, std::string_view summary_heading,
                              std::string_view version);

// A line of an earlier batch, by its summary line's file field.
struct StateRecord {
  std::string fingerprint;
  std::string line;  // the summary's line, with its line end (empty in the state file)
};

// The records of OUTDIR's state file and then of its journal (a later
// record of a file replaces an earlier one), of the batch fingerprint
// given; key: the line's first field as written (quotes kept). A file that
// is missing, of another fingerprint or no regular file gives nothing;
// reading stops at a record cut short. other_batch is set when a file of
// another batch's fingerprint was found.
std::unordered_map<std::string, StateRecord> read_batch_state(const std::string& out_dir,
                                                              const std::string& fingerprint,
                                                              bool* other_batch = nullptr);

// The first field of a summary line as written (up to the first comma
// outside quotes).
std::string_view summary_file_field(std::string_view line);

// The journal of a running batch. open() starts OUTDIR/.vocalyse-journal:
// kept and appended to when keep_earlier and it is of this batch's
// fingerprint (its records are still what --resume may keep), else made
// new, whole, in place of whatever stood there (a link is replaced, never
// followed; a FIFO or a folder there is refused). append() writes one whole
// record; remove() once the summary is in place. Failures throw "** Error
// to write %s **" with the journal's name and a hint, status 1.
class BatchJournal {
 public:
  BatchJournal() = default;
  ~BatchJournal();
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;

  void open(const std::string& out_dir, const std::string& fingerprint, bool keep_earlier,
            const std::string& tag);
  void append(const std::string& fingerprint, std::string_view line);
  void remove();

 private:
  std::string path_;
  int descriptor_ = -1;
};

// The state file of the summary's lines, written whole (the records in the
// order given: the fingerprint of each line, by its file field).
struct StateLine {
  std::string file_field;
  std::string fingerprint;
};
void write_batch_state(const std::string& out_dir, const std::string& fingerprint,
                       const std::vector<StateLine>& lines, const std::string& tag);

// A corpus file of OUTDIR (the summary, batch.txt, a corpus table) written
// whole: under a temporary name beside it, then renamed over it, so that it
// is the earlier file or the whole new one, never emptied before the new one
// is complete. A link at the name is replaced, never followed; a FIFO, a
// folder or a device there is refused before anything is written: "** Error
// to open %s **", status 1, with a hint. A write that fails: "** Error to
// write %s **" with the reason. tag names the temporary file (the batch's).
void write_corpus_file(const std::string& path, std::string_view text, const std::string& tag);
// The refusal of write_corpus_file alone, for a batch that checks its
// corpus files before it runs.
void refuse_unwritable_corpus_file(const std::string& path);

}  // namespace vocalyse
