// What the hints about a recording say: what the file is when the WAV
// reader cannot take it as it is, and how to go on (the commands to run).
//
// Every suggested command must work for whatever name the file has: names
// are quoted for the shell where they need it, a name that starts with '-'
// is written as ./-name, and the converted copy is written beside the
// recording (or in the current folder when the recording is a device or a
// pipe), named after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vocalyse {

// A file name as one word of a shell command: as it is when the shell takes
// it so; otherwise in single quotes (a quote inside as '\''). A name that
// starts with '-' gets "./" before it, so that no program takes it for an
// option. A control character, which no hint shows, is written as an
// unquoted '?': the shell's pattern matches it with the one character it
// stands for, so the command still names the file.
std::string shell_argument(const std::string& name);

// The name of the 16-bit mono copy of a recording: the name without its
// extension and "-pcm16.wav", in the recording's folder; in the current
// folder when the recording is no regular file or its folder cannot be
// written. Control characters of the name are '_' in the copy's name.
std::string converted_copy_name(const std::string& name);

// The lines after the one that says what the recording is, each a hint:
// first --convert (libsndfile reads the file as it is), then a sox command
// that writes a 16-bit mono copy, then, for rates above 22050 Hz, --rate
// 16000 with its reason. sample_rate 0: not known, no rate line. In a
// batch (in_batch) the options are named as additions to the batch's
// command, which reads every recording with them.
std::string ways_out(const std::string& program_name, const std::string& data_file_name,
                     int channels, int32_t sample_rate, bool in_batch = false);

// How a hint suggests an option for the recording: a single run's command
// ("vocalyse --convert x.wav"), or in a batch, the option to add to the
// batch's command.
std::string suggested_command(const std::string& program_name, const std::string& option,
                              const std::string& data_file_name, bool in_batch);

// The advice for a recording below 16000 Hz read at its own rate: at 8000
// and 11025 Hz, what --rate 16000 did on synthetic read speech against
// Praat (scripts/measure-low-rate); at other rates below 16000 Hz the
// advice alone. Empty at 16000 Hz and above, and for a tracked run, which
// does better at 8000 Hz as it is than resampled (scripts/measure-track-
// accuracy --rates).
std::string low_rate_hint(const std::string& data_file_name, int32_t sample_rate, bool tracked);

// What the first bytes of a file show it to be when it is no RIFF WAVE
// file: "an MP3 file (it starts with an ID3 tag)", "text". Empty when
// nothing is recognised.
std::string describe_content(const unsigned char* bytes, size_t count);

// True when the bytes (the start of a file) read as text: no NUL, only
// printable characters, blanks, line ends and UTF-8.
bool looks_like_text(const unsigned char* bytes, size_t count);

// A WAV format as the header gives it: "24-bit PCM, mono, 48000 Hz",
// "IEEE float (32-bit), 2 channels (stereo), 44100 Hz". sub_format is the
// format code in the sub-format of a WAVE_FORMAT_EXTENSIBLE chunk (-1: not
// read).
std::string describe_format(int format_tag, int channels, int32_t sample_rate, int bits_per_sample,
                            int sub_format);

}  // namespace vocalyse
