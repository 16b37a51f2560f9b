#!/usr/bin/env python3
"""Renders a compiled song (.bin) into a numpy array through the library's C
interface and prints its length and peak.

    python3 render.py SONG.bin [path/to/libsynth.so]
"""
import ctypes
import ctypes.util
import sys

import numpy as np


class SynthError(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 256)]


def load_library(path=None):
    lib = ctypes.CDLL(path or ctypes.util.find_library("synth") or "libsynth.so")
    lib.synth_version.restype = ctypes.c_char_p
    lib.synth_song_create_from_memory.restype = ctypes.c_void_p
    lib.synth_song_create_from_memory.argtypes = [
        ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.POINTER(SynthError)]
    lib.synth_song_destroy.argtypes = [ctypes.c_void_p]
    lib.synth_song_read_interleaved_float_stereo.restype = ctypes.c_size_t
    lib.synth_song_read_interleaved_float_stereo.argtypes = [
        ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    lib.synth_song_get_duration_seconds.restype = ctypes.c_double
    lib.synth_song_get_duration_seconds.argtypes = [ctypes.c_void_p]
    return lib


def render(lib, stream):
    """The whole song (one pass) as a float32 array of shape (frames, 2)."""
    error = SynthError()
    song = lib.synth_song_create_from_memory(stream, len(stream), None, ctypes.byref(error))
    if not song:
        raise RuntimeError(error.message.decode())
    try:
        frames = round(lib.synth_song_get_duration_seconds(song) * 44100)
        audio = np.zeros((frames, 2), dtype=np.float32)
        done = 0
        while done < frames:
            got = lib.synth_song_read_interleaved_float_stereo(
                song, min(4096, frames - done), audio[done:].ctypes.data)
            if got == 0:
                break
            done += got
        return audio[:done]
    finally:
        lib.synth_song_destroy(song)


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: render.py SONG.bin [libsynth.so]", file=sys.stderr)
        return 2
    lib = load_library(sys.argv[2] if len(sys.argv) == 3 else None)
    with open(sys.argv[1], "rb") as f:
        stream = f.read()
    try:
        audio = render(lib, stream)
    except RuntimeError as e:
        print(f"render.py: {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    peak = float(np.max(np.abs(audio))) if audio.size else 0.0
    print(f"{sys.argv[1]}: {len(audio) / 44100:.3f} s, {len(audio)} frames, "
          f"peak {peak:.6f} ({20 * np.log10(peak) if peak > 0 else float('-inf'):.2f} dBFS)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
