"""python -m vocalyse: the tool's command line, run in this process.

The same options, outputs, messages and exit statuses as the vocalyse
executable (without a window: the pages are drawn offscreen)."""

import sys

from . import _vocalyse


def main(arguments=None):
    """Runs the command line with arguments (default sys.argv[1:]); returns
    its exit status."""
    sys.stdout.flush()
    sys.stderr.flush()
    return _vocalyse.command_line(["vocalyse", *(sys.argv[1:] if arguments is None else arguments)])


if __name__ == "__main__":
    sys.exit(main())
