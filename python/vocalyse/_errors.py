"""The faults of a run as Python exceptions, and its hints in Python's spelling.

A fault of the tool reaches Python as its message (exactly as the tool prints
it on standard output), its exit status and the hints it wrote to standard
error. raised() makes of them the subclass of Error that fits (a missing file
is also a FileNotFoundError, a value out of range also a ValueError, ...),
with the hints rewritten for a caller of the module (convert=True rather than
--convert) and, where the tool's message would mislead (a mono FLAC "does
not support stereo data"), a headline that says what the file is.
"""

import errno as _errno
import os
import re

from . import _vocalyse

# What the messages and the hints name samples in memory by.
ARRAY_NAME = "<array>"
_MEMORY_NAME = "the samples"


class Error(RuntimeError):
    """A fault that ended a run of vocalyse.

    Every fault of a run raises a subclass of this class; catch ``Error`` for
    all of them, or the built-in class a subclass also derives from
    (``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``,
    ``ValueError``).

    Attributes
    ----------
    message : str
        The tool's message exactly as it prints it on standard output, for
        example ``"** Illegal file data #2 **"``.
    status : int
        The exit status the tool ends with (1 for most faults, 0 for a WAV
        format it does not analyse).
    hints : list of str
        What the run wrote to standard error before it ended: why, and what
        to do instead, with the options spelled as this module's keywords
        (``convert=True``, ``resample_to=16000``).
    file : str or None
        The recording the call analysed (``"<array>"`` for samples in
        memory), or None when the fault came before any.
    headline : str
        The first line of ``str()``: the message, or where it would mislead,
        what the file really is.

    Examples
    --------
    >>> try:
    ...     vocalyse.analyse("missing.wav")
    ... except FileNotFoundError as error:
    ...     print(error.message, error.status)
    ** Error to open missing.wav ** 1
    """

    def __init__(self, message, status=1, hints=(), file=None, headline=None):
        self.message = message
        self.status = status
        self.hints = list(hints)
        self.file = file
        self.headline = headline if headline is not None else message.strip()
        self._init_builtin()

    def _init_builtin(self):
        RuntimeError.__init__(self, self.message)

    def __str__(self):
        return "\n".join([self.headline] + self.hints)

    def __reduce__(self):
        return (type(self), (self.message, self.status, self.hints, self.file, self.headline))


class _FileError(Error):
    _errno = 0

    def _init_builtin(self):
        OSError.__init__(self, self._errno, str(self), self._named_file())

    def _named_file(self):
        found = _FILE_IN_MESSAGE.search(self.message)
        return found.group(1) if found else self.file


class NotFoundError(_FileError, FileNotFoundError):
    """A recording, condition file or TextGrid that is not there (also a
    FileNotFoundError; ``filename`` names the file)."""

    _errno = _errno.ENOENT


class PermissionDeniedError(_FileError, PermissionError):
    """A file that may not be read (also a PermissionError)."""

    _errno = _errno.EACCES


class IsAFolderError(_FileError, IsADirectoryError):
    """A folder named where a file was expected (also an IsADirectoryError)."""

    _errno = _errno.EISDIR


class InvalidValueError(Error, ValueError):
    """A value the run refuses: a keyword out of range, a condition file's
    line, a TextGrid, options that cannot go together (also a ValueError)."""

    def _init_builtin(self):
        ValueError.__init__(self, self.message)


class FormatError(InvalidValueError):
    """A recording in a format the run does not read as it was asked to (a
    FLAC, MP3 or 24-bit WAV with convert=False, a file cut short, one that
    libsndfile does not decode); a ValueError."""


class Hint(UserWarning):
    """A hint of a run that ended normally (what the tool writes to standard
    error): a value read other than it was written, a file that holds more
    than its header says. Filter it with the warnings module."""


# The file a message names.
_FILE_IN_MESSAGE = re.compile(r"^\s*\*\* Error to (?:open|read|re-open|decode) "
                              r"(?:configuration file:)?(.*?) \*\*\s*$")

# The messages of the refusals of a recording's format.
_FORMAT_MESSAGES = (
    re.compile(r"^\s*\*\* .* does not support (?:ADPCM|stereo) data\. \*\*"),
    re.compile(r"^\s*\*\* .* only supports 16-bit data\. \*\*"),
    re.compile(r"^\s*\*\* Not the canonical 44-byte WAV layout"),
    re.compile(r"^\s*\*\* Error to decode "),
    re.compile(r"^\s*\*\* Illegal WAV header in "),
    re.compile(r"^\s*\*\* Not enough data in file \*\*"),
    re.compile(r"^\s*\*\* Too short data for WAV file \*\*"),
    re.compile(r"^\s*\*\* Too long data in "),
)
# The refusals whose message names another format than the file's.
_MISLEADING = re.compile(r"^\s*\*\* .* (?:does not support (?:ADPCM|stereo) data|"
                         r"only supports 16-bit data)\. \*\*")
_VALUE_MESSAGES = re.compile(r"^\s*\*\* (?:Illegal |Option |Unknown option )")


def _file_error_class(path):
    """The class for a file the run could not open, by what is there now."""
    try:
        if os.path.isdir(path):
            return IsAFolderError
        if not os.path.lexists(path):
            return NotFoundError
        if not os.access(path, os.R_OK):
            return PermissionDeniedError
    except (OSError, ValueError):
        pass
    return None


def _error_class(message):
    found = _FILE_IN_MESSAGE.search(message)
    if found:
        kind = _file_error_class(found.group(1))
        if kind is not None:
            return kind
    if any(pattern.search(message) for pattern in _FORMAT_MESSAGES):
        return FormatError
    if _VALUE_MESSAGES.search(message):
        return InvalidValueError
    return Error


# The options of the command line as this module's keywords, longest first.
_KEYWORDS = (
    ("--use-voiced-threshold", "use_voiced_threshold=True"),
    ("--empty-labels", "empty_labels=True"),
    ("--auto-range", "auto_range=True"),
    ("--min-pitch", "min_pitch="),
    ("--max-pitch", "max_pitch="),
    ("--frame-ms", "frame_ms="),
    ("--window-ms", "window_ms="),
    ("--convert", "convert=True"),
    ("--channel", "channel="),
    ("--textgrid", "textgrid="),
    ("--track", "track=True"),
    ("--rate", "resample_to="),
    ("--jobs", "jobs="),
    ("--tier", "tier="),
)
_OPTION = re.compile("(" + "|".join(re.escape(option) for option, _ in _KEYWORDS) +
                     r")(?![\w-])(?: (\d+(?:\.\d+)?|N|HZ))?")
_KEYWORD_OF = dict(_KEYWORDS)
# A command the hints suggest: the program, one option, the recording.
_COMMAND = re.compile(r"(?<![\w/.-])vocalyse (--[a-z-]+(?: \d+)?) (\S+|'[^']*')")
# A condition line's value given as a keyword: "the conditions line 7, value
# line 7 (voiced threshold): "voiced_threshold = 2.0" reads as 2.0; ...".
_KEYWORD_LINE = re.compile(r"^(Hint: )?(?:the conditions|the defaults) line \d+, value line \d+ "
                           r"\([^)]*\): \"(\w+) = ([^\"]*)\"")


# "(value line 5)" in a hint: the keyword of that condition line.
_VALUE_LINE = re.compile(r"\(value line (\d+)\)")
_LINE_KEYWORDS = {number: line[0] for number, line in enumerate(_vocalyse.condition_lines, 1)}


def _keyword(match):
    keyword = _KEYWORD_OF[match.group(1)]
    value = match.group(2)
    if keyword.endswith("="):
        return keyword + (value or "...")
    return keyword + (" " + value if value else "")


def python_hint(line, call, file):
    """A hint line with the options spelled as keywords of call ("analyse")."""
    if file is not None:
        def command(match):
            option = _OPTION.sub(_keyword, match.group(1))
            shown = ARRAY_NAME if file == ARRAY_NAME else repr(file)
            return f"vocalyse.{call}({shown}, {option})"
        line = _COMMAND.sub(command, line)
    line = _KEYWORD_LINE.sub(lambda m: f"{m.group(1) or ''}{m.group(2)}={m.group(3)}:", line)
    line = _OPTION.sub(_keyword, line)
    line = _VALUE_LINE.sub(lambda m: f"({_LINE_KEYWORDS.get(int(m.group(1)), m.group(0))}=)", line)
    if file == ARRAY_NAME:
        line = line.replace(_MEMORY_NAME, ARRAY_NAME)
    return line


def _headline(message, file, hints):
    """What the file is, where the message names another format."""
    if not _MISLEADING.search(message) or file in (None, ARRAY_NAME):
        return None
    rate, channels, encoding = _vocalyse.describe(os.fsencode(file))
    if encoding:
        # libsndfile's words: the container's extension, then the encoding.
        container, _, coding = encoding.partition(" ")
        layout = "mono" if channels == 1 else f"{channels} channels"
        what = ", ".join(part for part in (container.upper(), coding, layout, f"{rate} Hz") if part)
    else:
        for hint in hints:
            text = hint[len("Hint: "):] if hint.startswith("Hint: ") else hint
            if text.startswith(os.fsdecode(file)):
                return text
        what = "another format"
    return (f"{os.fsdecode(file)} is {what}: with convert=False only 16-bit mono PCM WAV with the "
            "canonical 44-byte header is read")


def raised(message, status, hint_lines, call, file):
    """The exception for a fault of call on file (a path, ARRAY_NAME or None)."""
    if file is not None and file != ARRAY_NAME:
        file = os.fsdecode(file)
    if file == ARRAY_NAME:
        message_shown = message.replace(_MEMORY_NAME, ARRAY_NAME)
    else:
        message_shown = message
    hints = [python_hint(line, call, file) for line in hint_lines]
    kind = _error_class(message)
    return kind(message, status, hints, file,
                headline=_headline(message, file, hints) or message_shown.strip())


for _shown in (Error, NotFoundError, PermissionDeniedError, IsAFolderError, InvalidValueError,
               FormatError, Hint):
    _shown.__module__ = "vocalyse"
