# What differs between the Pythons Live embeds: 2.7 in Live 10, 3.7 in
# Live 11 and 12.0, 3.11 from 12.1. Everything else in the script is written
# in the subset the three share; anything that exists in only some of them
# is reached through here.

from __future__ import absolute_import, division

import math
import os
import time

try:
    text_types = (str, unicode)  # noqa: F821 (Python 2)
except NameError:
    text_types = (str,)

try:
    integer_types = (int, long)  # noqa: F821 (Python 2)
except NameError:
    integer_types = (int,)

_monotonic = getattr(time, "monotonic", None)


# Python 2.7 has only the wall clock, which steps back when the system's
# time is set: its last reading, and how far it has stepped back in all.
_wall = [None, 0.0]


def monotonic():
    """Seconds on a clock that never steps back (on 2.7, the wall clock with
    every step back taken out)."""
    if _monotonic is not None:
        return _monotonic()
    now = time.time()
    last, back = _wall
    if last is not None and now < last:
        back += last - now
    _wall[0], _wall[1] = now, back
    return now + back


def is_text(value):
    return isinstance(value, text_types)


def is_integer(value):
    return isinstance(value, integer_types) and not isinstance(value, bool)


def is_number(value):
    return isinstance(value, integer_types + (float,)) and not isinstance(value, bool)


def is_finite(value):
    return is_number(value) and not math.isinf(value) and not math.isnan(value)


def file_stamp(path):
    """The modification time and size of a file, or None when it is not there."""
    try:
        info = os.stat(path)
    except (OSError, IOError, ValueError, TypeError):
        return None
    return (info.st_mtime, info.st_size)
