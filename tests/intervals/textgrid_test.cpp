// The TextGrid reader on files Praat wrote (tests/intervals/textgrids, made
// with Praat 6.3 from one grid: three tiers, labels with a comma, quotes and
// letters beyond ASCII) and on texts that it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <sstream>
#include <string>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/textgrid.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Checks the TextGrid reader from bytes to a chosen set of tiers. Stored grids are re-encoded in
// memory and must parse to the same values, while short texts built here must be refused with an
// exact message and hint. Refusals arrive as Fault exceptions, so a test of one catches the Fault
// and records a failure if the call returns. The later tests pass parsed grids to tier selection
// and to the comparison with a recording's length, which work on pointers to tiers, so the grid
// must outlive the selection. The interrupt test sets process-wide state and clears it before the
// next parse.
std::string fixture_path(const std::string& name) {
  return source_dir() + "/tests/intervals/textgrids/" + name;
}

std::string fixture(const std::string& name) { return read_file(fixture_path(name)); }

// The same text in UTF-16 of the other byte order (Praat writes big-endian;
// other editors little-endian).
std::string swapped_bytes(std::string bytes) {
  // The byte-order mark is swapped along with the text: FE FF at the front becomes FF FE, which is
  // how the result announces the other order. The bound i + 1 leaves the last byte of an odd
  // length where it is.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// How a case's bytes are made from the file Praat wrote.
enum class Made { as_saved, utf16_swapped, utf8_mark_added, crlf_line_ends };

// One row of the table: a stored file, the change made to its bytes, and the encoding the reader
// must report for the result. The name becomes the suffix of the test's name, so it must be unique
// in the suite and hold only letters, digits or underscores.
struct EncodedCase {
  const char* name;
  const char* file;
  Made made;
  TextEncoding encoding;
};

// Starts from the stored bytes and changes them by the case's Made value, so one stored file
// serves several encodings without a second copy on disk that could drift from the first.
std::string bytes_of(const EncodedCase& c) {
  std::string bytes = fixture(c.file);
  switch (c.made) {
    case Made::as_saved: break;
    case Made::utf16_swapped: bytes = swapped_bytes(bytes); break;
    case Made::utf8_mark_added: bytes = "\xEF\xBB\xBF" + bytes; break;
    case Made::crlf_line_ends: {
      std::string crlf;
      // This c is a byte of the text and hides the parameter c inside the loop. Each line feed
      // grows to two bytes, so the text "a\nb" of 3 bytes becomes "a\r\nb" of 4.
      for (char c : bytes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      bytes = crlf;
      break;
    }
  }
  return bytes;
}

class PraatFile : public ::testing::TestWithParam<EncodedCase> {};

// Runs once for each row of the table. The expected values are the same for all rows; only the
// reported encoding differs, so a decoding error shows up as a wrong label, bound or count.
TEST_P(PraatFile, GivesTheGridAsPraatSavedIt) {
  const TextGrid grid = parse_textgrid(bytes_of(GetParam()), "grid.TextGrid");
  EXPECT_EQ(grid.encoding, GetParam().encoding);
  // Times are compared exactly, without a tolerance: the reader has to turn the decimal text into
  // the same double as the compiler does for the literal.
  EXPECT_EQ(grid.start_s, 0.0);
  EXPECT_EQ(grid.end_s, 2.0);
  // ASSERT rather than EXPECT, here and at the other counts, because the lines after it index into
  // the vector and would read past its end if the count were short.
  ASSERT_EQ(grid.tiers.size(), 3u);

  const TextGridTier& words = grid.tiers[0];
  EXPECT_TRUE(words.interval_tier);
  EXPECT_EQ(words.name, "words");
  ASSERT_EQ(words.intervals.size(), 4u);
  // Five bounds serve four intervals: interval i runs from bounds[i] to bounds[i + 1], so interval
  // 1 is 0.3 to 1.0. Neighbours share a bound, which checks that the tier has no gaps.
  const double bounds[] = {0.0, 0.3, 1.0, 1.6, 2.0};
  // Labels are expected in UTF-8 whatever the file's encoding, with the quotes inside a label
  // single, although Praat's text format doubles them. The first and last labels are empty, and
  // those intervals are kept.
  const char* labels[] = {"", "h\xC3\xA9llo, \"x\"", "w\xC3\xB6rld", ""};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(words.intervals[i].start_s, bounds[i]) << i;
    EXPECT_EQ(words.intervals[i].end_s, bounds[i + 1]) << i;
    EXPECT_EQ(words.intervals[i].label, labels[i]) << i;
  }

  const TextGridTier& phones = grid.tiers[1];
  EXPECT_EQ(phones.name, "phones");
  ASSERT_EQ(phones.intervals.size(), 2u);
  EXPECT_EQ(phones.intervals[0].label, "a");
  EXPECT_EQ(phones.intervals[1].start_s, 0.5);

  const TextGridTier& bell = grid.tiers[2];
  EXPECT_FALSE(bell.interval_tier);
  EXPECT_EQ(bell.name, "bell");
  ASSERT_EQ(bell.points.size(), 1u);
  EXPECT_EQ(bell.points[0].time_s, 1.0);
  EXPECT_EQ(bell.points[0].label, "ding");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PraatFile,
    ::testing::Values(
        EncodedCase{"LongLatin1", "long-latin1.TextGrid", Made::as_saved, TextEncoding::latin1},
        EncodedCase{"LongUtf16BigEndian", "long-utf16be.TextGrid", Made::as_saved,
                    TextEncoding::utf16_big_endian},
        // Praat writes big-endian; editors on Windows little-endian.
        EncodedCase{"LongUtf16LittleEndian", "long-utf16be.TextGrid", Made::utf16_swapped,
                    TextEncoding::utf16_little_endian},
        EncodedCase{"ShortUtf8", "short-utf8.TextGrid", Made::as_saved, TextEncoding::utf8},
        EncodedCase{"ShortUtf8WithMark", "short-utf8.TextGrid", Made::utf8_mark_added,
                    TextEncoding::utf8_with_mark},
        EncodedCase{"ShortUtf16BigEndian", "short-utf16be.TextGrid", Made::as_saved,
                    TextEncoding::utf16_big_endian},
        EncodedCase{"LongWithCarriageReturns", "long-latin1.TextGrid", Made::crlf_line_ends,
                    TextEncoding::latin1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PraatFile, LinesAreThoseOfTheFile) {
  // The long format: tier 1's class on line 10, interval 2 of "words"
  // starts on line 20 (xmin = 0.3).
  const TextGrid grid = parse_textgrid(fixture("long-utf16be.TextGrid"), "g");
  // Lines count from 1 and count characters, not bytes: the file is UTF-16, where a line feed
  // takes two bytes.
  EXPECT_EQ(grid.tiers[0].line, 10);
  EXPECT_EQ(grid.tiers[0].intervals[1].line, 20);
  const TextGrid shorter = parse_textgrid(fixture("short-utf8.TextGrid"), "g");
  EXPECT_EQ(shorter.tiers[0].intervals[1].line, 16);
}

// Every cut of a file is read or refused with the TextGrid's message; one
// cut after the last label is the whole grid.
TEST(PraatFile, EveryCutIsReadOrRefused) {
  // The UTF-16 file is also cut at odd lengths, which leaves half a character at the end. The
  // whole file is not among the cuts, since length stays below the size.
  for (const char* file : {"long-utf16be.TextGrid", "short-utf8.TextGrid", "long-latin1.TextGrid"}) {
    const std::string bytes = fixture(file);
    int read = 0;
    for (size_t length = 0; length < bytes.size(); ++length) {
      // Only Fault is caught. Another exception type escapes and fails the test, so a cut may not
      // surface as, say, a standard library range error.
      try {
        const TextGrid grid = parse_textgrid(bytes.substr(0, length), "g.TextGrid");
        EXPECT_EQ(grid.tiers.size(), 3u) << file << " cut at " << length;
        ++read;
      } catch (const Fault& fault) {
        EXPECT_EQ(fault.message(), "** Illegal TextGrid g.TextGrid **") << file << " " << length;
        EXPECT_NE(fault.hint().find("Hint: g.TextGrid"), std::string::npos);
      }
    }
    // Only the blanks after the last quote may go.
    EXPECT_LE(read, 4) << file;
  }
}

TEST(PraatFile, IsReadFromItsFile) {
  const TextGrid grid = read_textgrid(fixture_path("short-utf8.TextGrid"));
  EXPECT_EQ(grid.tiers.size(), 3u);
  try {
    read_textgrid(fixture_path("none.TextGrid"));
    FAIL() << "a missing file was read";
  } catch (const Fault& fault) {
    // A file that cannot be opened has its own message, distinct from the one for a file that
    // opens but holds no valid grid.
    EXPECT_EQ(fault.message(), "** Error to open " + fixture_path("none.TextGrid") + " **");
  }
}

// The text in UTF-16, big-endian, with its mark; the byte zero stands for
// U+0000.
std::string utf16_big_endian(const std::string& ascii, char zero = '\0') {
  std::string bytes = "\xFE\xFF";
  for (char c : ascii) {
    bytes += '\0';
    bytes += c == zero ? '\0' : c;
  }
  return bytes;
}

// A short-format grid of one interval tier around the given intervals.
std::string short_grid(const std::string& intervals, int count, double end_s = 2.0) {
  std::ostringstream text;
  text << "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n0\n" << end_s
       << "\n<exists>\n1\n\"IntervalTier\"\n\"words\"\n0\n" << end_s << "\n" << count << "\n"
       << intervals;
  return text.str();
}

// The reader looks at the first block of a file that goes on before it
// reads the rest: a pipe whose first block is no TextGrid is refused while
// its writer still holds it open (before, the reader read to the end, 1 GiB
// of /dev/zero included).
TEST(PraatFile, AnImpossibleFirstBlockIsRefusedBeforeTheRestIsRead) {
  std::string table;
  while (table.size() < 70000) table += "frame,time_s,pitch_hz\n1,0.01,120\n";
  // Three kinds of first block: zero bytes, a table of text, and the heading of Praat's
  // chronological format followed by blanks. Each is refusable from its start alone.
  for (const std::string& block : {std::string(70000, '\0'), table,
                                   "\"Praat chronological TextGrid text file\"\n" + std::string(70000, ' ')}) {
    SCOPED_TRACE(block.substr(0, 20));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The two flags carry opposite messages between the threads: read_ended tells the writer to
    // let go, writer_holds tells the reader's side whether the pipe was still open. They are
    // atomic because both threads touch them without a lock.
    std::atomic<bool> read_ended{false};
    std::atomic<bool> writer_holds{true};
    std::thread writer([&] {
      size_t done = 0;
      // A write to a pipe may take only part of the data, hence the loop. A Linux pipe holds 65536
      // bytes by default, less than the 70000 here, so the writer finishes only as the reader
      // drains it.
      while (done < block.size()) {
        const ssize_t n = ::write(ends[1], block.data() + done, block.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Held open until the reader has ended (or long enough to say it did not).
      for (int i = 0; i < 2000 && !read_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Cleared before the close, not after: a reader that sees the end of the data can do so only
      // after the close, and so finds the flag already false. The wait before it lasts at most
      // 2000 times 10 ms, 20 s.
      writer_holds = false;
      ::close(ends[1]);
    });
    try {
      // The path /dev/fd/N lets a function that takes a file name open the pipe's read end.
      read_textgrid("/dev/fd/" + std::to_string(ends[0]));
      // ADD_FAILURE, not FAIL: FAIL would return from the test with the writer thread still
      // joinable, and destroying such a thread ends the program.
      ADD_FAILURE() << "read";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message(), "** Illegal TextGrid /dev/fd/" + std::to_string(ends[0]) + " **");
      EXPECT_TRUE(writer_holds) << "refused only at the end of the data";
    }
    // Must come before the join, or the join waits out the writer's full 20 s. The read end is
    // closed after the join, so the writer does not write to a pipe without a reader, which would
    // raise SIGPIPE.
    read_ended = true;
    writer.join();
    ::close(ends[0]);
  }
  // This device has no end, so a reader that looked for one would not return at all.
  EXPECT_THROW(read_textgrid("/dev/zero"), Fault);
}

// A signal ends the reading and the parsing of a long file (before, the
// reader went on to its end, deaf to Ctrl-C).
TEST(PraatFile, ASignalEndsTheReadingAndTheParsing) {
  std::string intervals;
  for (int i = 0; i < 20000; ++i) {
    // std::to_string writes six decimals, enough for steps of 0.0001 s. The last interval ends at
    // 20000 * 1e-4 = 2 s, the default end of short_grid, so the text is a valid grid.
    intervals += std::to_string(i * 1e-4) + "\n" + std::to_string((i + 1) * 1e-4) + "\n\"\"\n";
  }
  const std::string text = short_grid(intervals, 20000);
  TempDir dir;
  write_text(dir.file("g.TextGrid"), text);
  for (const bool from_file : {true, false}) {
    // The signal is pending before the call starts, so the test does not depend on timing. It is
    // set anew in each pass because the end of the pass clears it.
    simulate_interrupt(SIGINT);
    try {
      if (from_file) {
        read_textgrid(dir.file("g.TextGrid"));
      } else {
        parse_textgrid(text, "g.TextGrid");
      }
      ADD_FAILURE() << "read to its end";
    } catch (const Fault& fault) {
      // 130 is the shell's convention for a program ended by SIGINT, 128 + 2. It sets an interrupt
      // apart from a refused grid, whose status is 1.
      EXPECT_EQ(fault.status(), 130);
    }
    clear_interrupt();
  }
  // The same text parses in full once the interrupt is cleared, which proves that the faults above
  // came from the signal and not from the text.
  EXPECT_EQ(parse_textgrid(text, "g.TextGrid").tiers[0].intervals.size(), 20000u);
}

// The bytes are a std::string rather than a C string because some cases hold zero bytes, at which
// a C string would end.
struct RefusalCase {
  const char* name;
  std::string bytes;
  std::string hint;  // the whole hint, the file named g.TextGrid
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of RefusalCase. It shows the name instead of a dump of the object.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedTextGrid : public ::testing::TestWithParam<RefusalCase> {};

// The hint is compared whole, so a change of the reader's wording or of the line it reports has to
// be matched in the table.
TEST_P(RefusedTextGrid, SaysWhichLineAndWhy) {
  try {
    parse_textgrid(GetParam().bytes, "g.TextGrid");
    FAIL() << "the grid was accepted";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Illegal TextGrid g.TextGrid **");
    EXPECT_EQ(fault.status(), 1);
    EXPECT_EQ(fault.hint(), GetParam().hint);
  }
}

// Strings with zero bytes give their length, as in Binary: 12 + 1 + 8 + 2 = 23; without it they
// would stop at the first zero. "\x01" and "b" are separate literals because b is a hex digit and
// would join the escape. CountBeyondTheFile has nothing after its count and is refused as a bad
// count, whereas the cases about the limit pad the text with 1100000 blanks so that the size of
// the file is not what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTextGrid,
    ::testing::Values(
        RefusalCase{"Overlapping", short_grid("0\n0.5\n\"a\"\n0.4\n2\n\"b\"\n", 2),
                    "Hint: g.TextGrid line 16: interval 2 of tier 1 (\"words\") starts at 0.4 s, "
                    "before interval 1 (line 13) ends at 0.5 s: the intervals overlap"},
        RefusalCase{"Unordered", short_grid("0.5\n1\n\"a\"\n0\n0.5\n\"b\"\n", 2),
                    "Hint: g.TextGrid line 16: interval 2 of tier 1 (\"words\") starts at 0 s, "
                    "before interval 1 (line 13) at 0.5 s: the intervals are out of order"},
        RefusalCase{"EndsBeforeItStarts", short_grid("1\n0.5\n\"a\"\n", 1),
                    "Hint: g.TextGrid line 14: interval 1 of tier 1 (\"words\") ends at 0.5 s, "
                    "before its start at 1 s"},
        RefusalCase{"EndsEarly", short_grid("0\n1\n\"a\"\n", 2),
                    "Hint: g.TextGrid line 16: expected the start time (xmin) of interval 2 of "
                    "tier 1 (\"words\"), a number, found the end of the file"},
        RefusalCase{"TextForNumber", short_grid("0\n\"one\"\n\"a\"\n", 1),
                    "Hint: g.TextGrid line 14: expected the end time (xmax) of interval 1 of "
                    "tier 1 (\"words\"), a number, found the text \"one\""},
        RefusalCase{"UndefinedTime", short_grid("0\n--undefined--\n\"a\"\n", 1),
                    "Hint: g.TextGrid line 14: expected the end time (xmax) of interval 1 of "
                    "tier 1 (\"words\"), a finite number, found --undefined--"},
        RefusalCase{"OpenQuote", short_grid("0\n1\n\"a\n", 1),
                    "Hint: g.TextGrid line 15: a text that starts here has no closing quote"},
        RefusalCase{"TierClass", "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n1\n"
                                 "<exists>\n1\n\"Tier\"\n",
                    "Hint: g.TextGrid line 7: found the text \"Tier\" where the class of tier 1 "
                    "stands, \"IntervalTier\" or \"TextTier\""},
        RefusalCase{"OtherObject", "File type = \"ooTextFile\"\nObject class = \"Pitch 1\"\n",
                    "Hint: g.TextGrid line 2: found the text \"Pitch 1\" where a TextGrid has "
                    "Object class = \"TextGrid\""},
        RefusalCase{"NoPraatFile", "frame,time_s\n1,0.01\n",
                    "Hint: g.TextGrid line 2: found 1,0.01 where a Praat text file starts with "
                    "File type = \"ooTextFile\""},
        RefusalCase{"Binary", std::string("ooBinaryFile\x08TextGrid\0\0", 23),
                    "Hint: g.TextGrid is a binary TextGrid; Praat's Save as text file (or short "
                    "text file) writes one that is read"},
        RefusalCase{"Utf16WithoutMark", std::string("F\0i\0l\0e\0", 8),
                    "Hint: g.TextGrid holds zero bytes: no text file, or UTF-16 without a "
                    "byte-order mark (Praat writes the mark)"},
        RefusalCase{"Chronological",
                    "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\nxmin = 0 \n"
                    "xmax = 2.5 \n\"Praat chronological TextGrid text file\"\n",
                    "Hint: g.TextGrid line 6: a TextGrid in Praat's chronological format; "
                    "Praat's Save as text file (or short text file) writes one that is read"},
        RefusalCase{"EmptyDomain",
                    "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n1\n1\n<absent>\n",
                    "Hint: g.TextGrid line 4: the TextGrid ends at 1 s, not after its start at 1 s"},
        RefusalCase{"CountBeyondTheFile", short_grid("", 100000),
                    "Hint: g.TextGrid line 12: expected the number of intervals of tier 1 "
                    "(\"words\"), a count, found 100000"},
        // Praat's chronological format names itself on its first line.
        RefusalCase{"ChronologicalFromItsFirstLine",
                    "\"Praat chronological TextGrid text file\"\n0 2.5   ! Time domain.\n1   ! Number "
                    "of tiers.\n\"IntervalTier\" \"a\" 0 2.5\n",
                    "Hint: g.TextGrid line 1: a TextGrid in Praat's chronological format; "
                    "Praat's Save as text file (or short text file) writes one that is read"},
        // Praat refuses U+0000 in a text; it would go into the CSV as a raw NUL.
        RefusalCase{"Utf16LabelWithU0000", utf16_big_endian(short_grid("0\n2\n\"a\x01" "b\"\n", 1), '\x01'),
                    "Hint: g.TextGrid line 15: holds the character U+0000, which no text of a "
                    "TextGrid holds (Praat refuses it too)"},
        // Refused at the count, before a million intervals are read.
        RefusalCase{"MoreIntervalsThanATextGridThatIsRead",
                    short_grid(std::string(1100000, ' '), 1000001),
                    "Hint: g.TextGrid line 12: the TextGrid holds more than 1000000 intervals and "
                    "points, more than a TextGrid that is read; keep the tiers the run needs, or "
                    "split the recording and its TextGrid (Praat: Extract part)"},
        RefusalCase{"MoreItemsOverTwoTiers",
                    "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n1\n<exists>\n2\n"
                    "\"TextTier\"\n\"p\"\n0\n1\n500000\n" +
                        std::string(1100000, ' ') +
                        [] {
                          std::string points;
                          for (int i = 0; i < 500000; ++i) points += "0 \"\" ";
                          return points;
                        }() +
                        "\"IntervalTier\"\n\"w\"\n0\n1\n500000\n",
                    "Hint: g.TextGrid line 16: the TextGrid holds more than 1000000 intervals and "
                    "points, more than a TextGrid that is read; keep the tiers the run needs, or "
                    "split the recording and its TextGrid (Praat: Extract part)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parsed on first use and kept until the program ends, so tier pointers taken from the returned
// reference stay valid in the tests that use it.
const TextGrid& fixture_grid() {
  static const TextGrid grid = parse_textgrid(fixture("short-utf8.TextGrid"), "g.TextGrid");
  return grid;
}

// Without a refusal it records a failure and returns an empty string, so the caller's comparison
// with a hint fails as well. A different exception passes through to GoogleTest.
std::string refusal_hint(const std::function<void()>& body) {
  try {
    body();
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Illegal TextGrid g.TextGrid **");
    return fault.hint();
  }
  ADD_FAILURE() << "no refusal";
  return {};
}

std::vector<std::string> tier_names(const std::vector<const TextGridTier*>& tiers) {
  std::vector<std::string> names;
  for (const TextGridTier* tier : tiers) names.push_back(tier->name);
  return names;
}

TEST(TierChoice, EveryIntervalTierOrThoseNamedInTheirOrder) {
  // A copy of the shared grid. Selections point into the grid they were given, so the pointers
  // compared below must all come from this one object.
  const TextGrid grid = fixture_grid();
  std::ostringstream notes;
  auto all = select_interval_tiers(grid, "g.TextGrid", {}, &notes);
  EXPECT_EQ(tier_names(all), (std::vector<std::string>{"words", "phones"}));
  // The point tier is passed over, with a note.
  EXPECT_EQ(notes.str(), "Hint: --intervals passes over g.TextGrid's point tier \"bell\": its points have no length\n");
  const std::vector<std::string> phones{"phones"};
  // Compares pointers, not names: the second selection must give the very tier that the first one
  // gave, not a copy of it.
  EXPECT_EQ(select_interval_tiers(grid, "g.TextGrid", phones), std::vector<const TextGridTier*>{all[1]});
  // Named: in the order given, a name given twice once, a point tier noted.
  const std::vector<std::string> three{"bell", "phones", "words", "phones"};
  // Empties the stream, so the search for the note below cannot be satisfied by the one left from
  // the first call.
  notes.str("");
  EXPECT_EQ(tier_names(select_interval_tiers(grid, "g.TextGrid", three, &notes)),
            (std::vector<std::string>{"phones", "words"}));
  EXPECT_NE(notes.str().find("point tier \"bell\""), std::string::npos);
  // The figure takes every tier, points too, in the same order.
  EXPECT_EQ(tier_names(select_figure_tiers(grid, "g.TextGrid")),
            (std::vector<std::string>{"words", "phones", "bell"}));
  EXPECT_EQ(tier_names(select_figure_tiers(grid, "g.TextGrid", three)),
            (std::vector<std::string>{"bell", "phones", "words"}));
}

TEST(TierChoice, ATierThatIsNotThereListsTheTiers) {
  const std::string tiers = "its tiers: \"words\" (intervals), \"phones\" (intervals), \"bell\" (points)";
  // The first name exists and the second is a prefix of it: names must match in full, and one good
  // name does not excuse a missing one.
  const std::vector<std::string> word{"words", "word"};
  const std::vector<std::string> bell{"bell"};
  EXPECT_EQ(refusal_hint([&] { select_interval_tiers(fixture_grid(), "g.TextGrid", word); }),
            "Hint: g.TextGrid has no tier \"word\"; " + tiers);
  EXPECT_EQ(refusal_hint([&] { select_figure_tiers(fixture_grid(), "g.TextGrid", word); }),
            "Hint: g.TextGrid has no tier \"word\"; " + tiers);
  // A point tier as the only name is a refusal, since no interval tier would be left; named beside
  // interval tiers, as in the test above, it only causes a note.
  EXPECT_EQ(refusal_hint([&] { select_interval_tiers(fixture_grid(), "g.TextGrid", bell); }),
            "Hint: g.TextGrid's tier \"bell\" is a point tier, whose points have no length; " + tiers);
  // A tier with a count of 0 points is still a valid grid, so the refusal comes from the selection
  // and not from the parser.
  const TextGrid points_only = parse_textgrid(
      "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n1\n<exists>\n1\n"
      "\"TextTier\"\n\"bell\"\n0\n1\n0\n",
      "g.TextGrid");
  EXPECT_EQ(refusal_hint([&] { select_interval_tiers(points_only, "g.TextGrid"); }),
            "Hint: g.TextGrid has no interval tier; its tiers: \"bell\" (points)");
}

struct RecordingCheck {
  std::string hint;      // of the refusal; empty when accepted
  std::string warnings;  // on the diagnostics
};

// Collects both outcomes of one check: the hint if it throws, and the warnings in either case,
// since they are read after the catch. The tiers are chosen outside the try, so a fault in
// choosing them is not mistaken for the check's own.
RecordingCheck check_for(const TextGrid& grid, double recording_s, bool empty_labels) {
  auto tiers = select_interval_tiers(grid, "g.TextGrid");
  std::ostringstream diagnostics;
  RecordingCheck check;
  try {
    check_textgrid_for_recording(grid, tiers, "g.TextGrid", recording_s, empty_labels, &diagnostics);
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Illegal TextGrid g.TextGrid **");
    check.hint = fault.hint();
  }
  check.warnings = diagnostics.str();
  return check;
}

TEST(RecordingLength, AGridOfAnotherLengthIsAHint) {
  // Labelled intervals end at 1.6 s ("wörld"); the grid at 2 s.
  EXPECT_EQ(check_for(fixture_grid(), 2.0, false).warnings, "");
  // A difference of 0.04 s passes without a word, while the 0.3 s of the next check brings the
  // hint.
  EXPECT_EQ(check_for(fixture_grid(), 2.04, false).warnings, "");
  // At 1.7 s the last labelled interval, which ends at 1.6 s, still fits, so the mismatch is only
  // a warning and the grid is accepted.
  const RecordingCheck shorter = check_for(fixture_grid(), 1.7, false);
  EXPECT_EQ(shorter.hint, "");
  EXPECT_EQ(shorter.warnings,
            "Hint: g.TextGrid: the TextGrid spans 0 s to 2 s, the recording 1.7 s: is it the "
            "TextGrid of another recording?\n");
}

TEST(RecordingLength, LabelledIntervalsBeyondTheRecordingAreRefused) {
  // Interval 3 runs from 1 s to 1.6 s, past the recording's end at 1.5 s. Its line is 13 + 2 * 3 =
  // 19 in the short format.
  EXPECT_EQ(check_for(fixture_grid(), 1.5, false).hint,
            "Hint: g.TextGrid line 19: interval 3 of tier \"words\" (\"w\xC3\xB6rld\", 1 s to 1.6 s) "
            "ends after the recording's end; the TextGrid spans 0 s to 2 s, the recording 1.5 s: "
            "is it the TextGrid of another recording?");
  // Unlabelled intervals count when they are written.
  EXPECT_EQ(check_for(fixture_grid(), 1.7, true).hint.substr(0, 50),
            "Hint: g.TextGrid line 22: interval 4 of tier \"word");
}

// Empty means nothing but blanks: spaces around a letter do not make a label empty, and a word
// such as "sil" gets no special treatment.
TEST(Labels, BlankLabelsAreEmpty) {
  EXPECT_TRUE(is_empty_label(""));
  EXPECT_TRUE(is_empty_label(" \t"));
  EXPECT_FALSE(is_empty_label(" a "));
  EXPECT_FALSE(is_empty_label("sil"));
}

}  // namespace
}  // namespace vocalyse::testing
