# The types of the package vocalyse (checked with mypy by the tests).
import os
from typing import Any, Mapping, NamedTuple, Sequence

import numpy as np
import numpy.typing as npt
import pandas as pd

__all__ = [
    "analyse", "analyse_samples", "contour", "summary", "intervals", "read_conditions", "pcm16",
    "Contour", "Error", "NotFoundError", "PermissionDeniedError", "IsAFolderError",
    "InvalidValueError", "FormatError", "Hint", "DEFAULTS", "COLUMNS", "TRACKED_COLUMNS",
    "INTERVAL_COLUMNS", "SUMMARY_COLUMNS", "CONDITIONS", "__version__",
]

__version__: str

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_Conditions = _Path | Mapping[str, Any] | None

COLUMNS: tuple[str, ...]
TRACKED_COLUMNS: tuple[str, ...]
INTERVAL_COLUMNS: tuple[str, ...]
SUMMARY_COLUMNS: tuple[str, ...]
CONDITIONS: tuple[str, ...]
DEFAULTS: Mapping[str, float | int | bool]

class Error(RuntimeError):
    message: str
    status: int
    hints: list[str]
    file: str | None
    headline: str
    def __init__(self, message: str, status: int = ..., hints: Sequence[str] = ...,
                 file: str | None = ..., headline: str | None = ...) -> None: ...

class NotFoundError(Error, FileNotFoundError): ...
class PermissionDeniedError(Error, PermissionError): ...
class IsAFolderError(Error, IsADirectoryError): ...
class InvalidValueError(Error, ValueError): ...
class FormatError(InvalidValueError): ...
class Hint(UserWarning): ...

class Contour(NamedTuple):
    f0: npt.NDArray[np.float64]
    voiced: npt.NDArray[np.bool_]
    voicing_probability: npt.NDArray[np.float64]
    times: npt.NDArray[np.float64]

def analyse(
    path: _Path,
    conditions: _Conditions = None,
    *,
    track: bool = True,
    min_pitch: float | None = None,
    max_pitch: float | None = None,
    auto_range: bool | None = None,
    frame_ms: float = ...,
    window_ms: float = ...,
    voiced_threshold: float = ...,
    amplitude_threshold: int = ...,
    lpc_order: int = ...,
    use_voiced_threshold: bool = False,
    convert: bool = True,
    channel: int | None = None,
    resample_to: int | None = None,
    jobs: int | None = None,
    pitch_from: _Path | None = None,
    rate: int | None = None,
) -> pd.DataFrame: ...

def analyse_samples(
    samples: npt.ArrayLike,
    rate: int,
    conditions: _Conditions = None,
    *,
    track: bool = True,
    min_pitch: float | None = None,
    max_pitch: float | None = None,
    auto_range: bool | None = None,
    frame_ms: float = ...,
    window_ms: float = ...,
    voiced_threshold: float = ...,
    amplitude_threshold: int = ...,
    lpc_order: int = ...,
    use_voiced_threshold: bool = False,
    channel: int | None = None,
    scale: float | None = None,
    resample_to: int | None = None,
    jobs: int | None = None,
) -> pd.DataFrame: ...

def contour(
    source: _Path | npt.ArrayLike,
    rate: int | None = None,
    conditions: _Conditions = None,
    *,
    track: bool = ...,
    min_pitch: float | None = ...,
    max_pitch: float | None = ...,
    auto_range: bool | None = ...,
    frame_ms: float = ...,
    window_ms: float = ...,
    voiced_threshold: float = ...,
    amplitude_threshold: int = ...,
    lpc_order: int = ...,
    use_voiced_threshold: bool = ...,
    convert: bool = ...,
    channel: int | None = ...,
    scale: float | None = ...,
    resample_to: int | None = ...,
    jobs: int | None = ...,
    pitch_from: _Path | None = ...,
) -> Contour: ...

def summary(frames: pd.DataFrame) -> dict[str, float | int]: ...

def intervals(
    path: _Path,
    textgrid: _Path,
    conditions: _Conditions = None,
    *,
    tier: str | None = None,
    empty_labels: bool = False,
    track: bool = True,
    min_pitch: float | None = None,
    max_pitch: float | None = None,
    auto_range: bool | None = None,
    frame_ms: float = ...,
    window_ms: float = ...,
    voiced_threshold: float = ...,
    amplitude_threshold: int = ...,
    lpc_order: int = ...,
    use_voiced_threshold: bool = False,
    convert: bool = True,
    channel: int | None = None,
    resample_to: int | None = None,
    jobs: int | None = None,
) -> pd.DataFrame: ...

def read_conditions(path: _Path, rate: int | None = None) -> dict[str, Any]: ...

def pcm16(samples: npt.ArrayLike) -> npt.NDArray[np.int16]: ...
