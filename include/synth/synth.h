/*
 * synth.h: the synthesizer as a library. Load a compiled song (the stream
 * songc and synthtool compile) from memory and read its audio, 44100 Hz
 * stereo, as float or 16-bit samples, in blocks of any size.
 *
 * C99, usable from C++. Every function is safe to call with what it
 * documents; none throws, exits or aborts: errors come back as codes with
 * messages.
 *
 * Threads: one song handle is used by one thread at a time (reads,
 * positioning and destruction of one handle must not overlap); any number of
 * handles may be used at once on different threads. A song renders on the
 * calling thread and, with more than one thread, on worker threads of its
 * own.
 *
 * Memory: everything a song needs is allocated when it is created. Reading
 * allocates nothing and takes no lock, so it may run in an audio callback.
 * synth_song_set_position_order_row with `exact` set loads the song again
 * (allocating as create does) when the position is behind the current one,
 * after the end of the first pass, or after a seek that was not exact.
 *
 * Floating point: every call leaves the calling thread's floating-point
 * environment (rounding mode, flush-to-zero and denormals-are-zero) as it
 * found it, and renders the same samples whatever that environment is.
 *
 * Output is deterministic: the same song gives the same samples on every
 * run, for any thread count and any sizes of reads.
 */
#ifndef SYNTH_SYNTH_H
#define SYNTH_SYNTH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define SYNTH_API
#else
#define SYNTH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Frames per second of every song. */
#define SYNTH_SAMPLE_RATE 44100

/* Error codes. 0 is success. */
enum synth_error_code {
  SYNTH_OK = 0,
  SYNTH_ERROR_ARGUMENT = 1,      /* a null pointer, a negative count, a bad option */
  SYNTH_ERROR_MALFORMED = 2,     /* the bytes are not a song stream the engine can load */
  SYNTH_ERROR_GRAPH_FORMAT = 3,  /* an instrument graph's format byte is not 2 */
  SYNTH_ERROR_UNRUNNABLE = 4,    /* a graph the engine cannot run (an invalid operation) */
  SYNTH_ERROR_OUT_OF_MEMORY = 5, /* memory or threads could not be had */
  SYNTH_ERROR_POSITION = 6,      /* an order position or row the song does not have */
  SYNTH_ERROR_INTERNAL = 7       /* anything else; the message says what */
};

/* What went wrong: a code and a message naming what and where
 * ("trackCount 40 is outside 1..32 (trackCount at byte 2)"). */
typedef struct synth_error {
  int code;
  char message[256];
} synth_error;

/* Options of synth_song_create_from_memory. A zero-initialised struct (or a
 * null pointer) gives the defaults. */
typedef struct synth_options {
  /* Threads that render the song: 0 one per core, 1 only the calling thread,
   * N at most N. The samples are the same for any count. */
  int threads;
  /* Passes through the order list: 0 one pass, N one pass and N more,
   * -1 loop forever. */
  int repeat;
} synth_options;

typedef struct synth_song synth_song;

/* The library's version, "MAJOR.MINOR.PATCH". */
SYNTH_API const char* synth_version(void);

/* A fixed English description of an error code. */
SYNTH_API const char* synth_error_string(int code);

/* Loads a song stream of `size` bytes. The bytes are copied; `data` may be
 * freed afterwards. Returns the song, or NULL with *error filled in (when
 * `error` is not NULL). */
SYNTH_API synth_song* synth_song_create_from_memory(const void* data, size_t size,
                                                    const synth_options* options,
                                                    synth_error* error);

/* Frees the song and stops its threads. NULL is ignored. */
SYNTH_API void synth_song_destroy(synth_song* song);

/* Reads up to `frames` frames into `out` (2 * frames values, left then
 * right). Returns the frames written: fewer than asked only at the end of the
 * song, 0 once it has ended. Floats are the engine's output (nominally
 * -1..1, not clamped); int16 samples are those synthrender writes. */
SYNTH_API size_t synth_song_read_interleaved_float_stereo(synth_song* song, size_t frames,
                                                          float* out);
SYNTH_API size_t synth_song_read_interleaved_int16_stereo(synth_song* song, size_t frames,
                                                          int16_t* out);

/* Seconds of one pass through the order list (whatever `repeat` says). */
SYNTH_API double synth_song_get_duration_seconds(const synth_song* song);

/* Where the next frame read comes from: order position, row, and seconds
 * from the start of the pass. Null pointers are skipped. */
SYNTH_API void synth_song_get_position(const synth_song* song, int* order, int* row,
                                       double* seconds);

/* Moves to the start of row `row` of order position `order`.
 *   exact != 0: as if the song had been played from its start to there (the
 *     frames in between rendered silently), so what follows is the same,
 *     sample for sample, as playing through. Takes as long as rendering the
 *     song up to there.
 *   exact == 0: at once, from a fresh state: every voice released, the step
 *     tables and cuts the song has set by then in force, automation at the
 *     position; effect tails ring on.
 * The repeat count starts again. Returns SYNTH_OK, or SYNTH_ERROR_POSITION
 * (nothing changed) for a position the song does not have. */
SYNTH_API int synth_song_set_position_order_row(synth_song* song, int order, int row, int exact);

/* The order list's length, and the rows of the pattern at order position
 * `order` (0 for a position the song does not have; a pattern of no rows
 * still plays for the time of one row, row 0). */
SYNTH_API int synth_song_get_order_count(const synth_song* song);
SYNTH_API int synth_song_get_rows(const synth_song* song, int order);

/* Tracks of the song (the master included). */
SYNTH_API int synth_song_get_track_count(const synth_song* song);

/* Tempo in beats per minute: 44100 * 60 / (150 * blocksPerRow * rowsPerBeat). */
SYNTH_API double synth_song_get_tempo_bpm(const synth_song* song);

#ifdef __cplusplus
}
#endif

#endif /* SYNTH_SYNTH_H */
