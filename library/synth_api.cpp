// The C interface: handles, error codes and the floating-point environment of
// every call around the Player.
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <system_error>

#include "engine/core/load_error.h"
#include "engine/graph/constants.h"
#include "engine/nodes/nodes.h"
#include "library/fp_environment.h"
#include "library/player.h"
#include "synth/synth.h"

// The opaque handle of the C interface. It owns the Player and is deleted by synth_song_destroy.
struct synth_song {
  synth::library::Player player;

  synth_song(std::span<const uint8_t> stream, const synth::library::PlayerOptions& options)
      : player(stream, options) {}
};

namespace {

using synth::library::EngineFpEnvironment;

// A null error pointer means the caller wants no details. The message is cut to the buffer's size
// and is always terminated.
void setError(synth_error* error, int code, const char* message) {
  if (error == nullptr) return;
  error->code = code;
  std::snprintf(error->message, sizeof error->message, "%s", message);
}

}  // namespace

extern "C" {

const char* synth_version(void) { return SYNTH_VERSION; }

const char* synth_error_string(int code) {
  switch (code) {
    case SYNTH_OK:
      return "no error";
    case SYNTH_ERROR_ARGUMENT:
      return "invalid argument";
    case SYNTH_ERROR_MALFORMED:
      return "malformed song stream";
    case SYNTH_ERROR_GRAPH_FORMAT:
      return "instrument graph format is not 2";
    case SYNTH_ERROR_UNRUNNABLE:
      return "instrument graph cannot run";
    case SYNTH_ERROR_OUT_OF_MEMORY:
      return "out of memory or threads";
    case SYNTH_ERROR_POSITION:
      return "no such song position";
    case SYNTH_ERROR_INTERNAL:
      return "internal error";
    default:
      return "unknown error code";
  }
}

synth_song* synth_song_create_from_memory(const void* data, size_t size,
                                          const synth_options* options, synth_error* error) {
  // Success leaves the caller's struct with SYNTH_OK and an empty message.
  setError(error, SYNTH_OK, "");
  // Null data with size 0 makes an empty span, and the loader judges it.
  if (data == nullptr && size != 0) {
    setError(error, SYNTH_ERROR_ARGUMENT, "the song data is a null pointer");
    return nullptr;
  }
  synth::library::PlayerOptions opts;
  if (options != nullptr) {
    // Options are checked before the loading environment is set, so a rejected call leaves the
    // caller's environment alone.
    if (options->threads < 0) {
      setError(error, SYNTH_ERROR_ARGUMENT, "threads must be 0 (one per core) or more");
      return nullptr;
    }
    if (options->repeat < -1) {
      setError(error, SYNTH_ERROR_ARGUMENT, "repeat must be -1 (forever), 0 or more");
      return nullptr;
    }
    opts.threads = options->threads;
    opts.repeat = options->repeat;
  }
  // Loading rounds toward zero, as the programs' loading thread does; the
  // threads the engine starts set their own mode.
  EngineFpEnvironment loading(FE_TOWARDZERO);
  try {
    const std::span<const uint8_t> stream(static_cast<const uint8_t*>(data), size);
    // Ownership passes to the caller. The environment guard is restored on this return and on
    // every catch path below.
    return new synth_song(stream, opts);
  } catch (const synth::GraphFormatError& e) {
    setError(error, SYNTH_ERROR_GRAPH_FORMAT, e.what());
  } catch (const synth::LoadError& e) {
    setError(error, SYNTH_ERROR_MALFORMED, e.what());
  } catch (const synth::UnrunnableNode& e) {
    setError(error, SYNTH_ERROR_UNRUNNABLE, e.what());
  } catch (const std::bad_alloc&) {
    setError(error, SYNTH_ERROR_OUT_OF_MEMORY, "out of memory while loading the song");
  } catch (const std::system_error& e) {
    // Failure to start an engine thread is reported under the same code as failure to allocate.
    setError(error, SYNTH_ERROR_OUT_OF_MEMORY, e.what());  // a thread could not start
  } catch (const std::exception& e) {
    setError(error, SYNTH_ERROR_INTERNAL, e.what());
  } catch (...) {
    setError(error, SYNTH_ERROR_INTERNAL, "unknown failure while loading the song");
  }
  // Only reached after a handler has filled in the error.
  return nullptr;
}

// Deleting null does nothing, so destroying a failed create is allowed.
void synth_song_destroy(synth_song* song) { delete song; }

size_t synth_song_read_interleaved_float_stereo(synth_song* song, size_t frames, float* out) {
  // A null buffer is allowed only with zero frames, and the call then returns 0.
  if (song == nullptr || (out == nullptr && frames != 0)) return 0;
  EngineFpEnvironment rendering(FE_TONEAREST);
  return song->player.readFloat(frames, out);
}

size_t synth_song_read_interleaved_int16_stereo(synth_song* song, size_t frames, int16_t* out) {
  if (song == nullptr || (out == nullptr && frames != 0)) return 0;
  EngineFpEnvironment rendering(FE_TONEAREST);
  return song->player.readInt16(frames, out);
}

double synth_song_get_duration_seconds(const synth_song* song) {
  return song == nullptr ? 0.0 : song->player.durationSeconds();
}

void synth_song_get_position(const synth_song* song, int* order, int* row, double* seconds) {
  if (song == nullptr) return;
  EngineFpEnvironment rendering(FE_TONEAREST);
  song->player.position(order, row, seconds);
}

int synth_song_set_position_order_row(synth_song* song, int order, int row, int exact) {
  if (song == nullptr) return SYNTH_ERROR_ARGUMENT;
  // This is checked before the guard and the try, so a bad position costs nothing.
  // Player::setPosition's own check then always passes, which is why its result is ignored.
  if (!song->player.isPosition(order, row)) return SYNTH_ERROR_POSITION;
  EngineFpEnvironment rendering(FE_TONEAREST);
  try {
    song->player.setPosition(order, row, exact != 0);
    return SYNTH_OK;
  } catch (const std::bad_alloc&) {
    return SYNTH_ERROR_OUT_OF_MEMORY;
  } catch (const std::system_error&) {
    return SYNTH_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return SYNTH_ERROR_INTERNAL;
  }
}

int synth_song_get_order_count(const synth_song* song) {
  return song == nullptr ? 0 : song->player.song().orderCount;
}

int synth_song_get_rows(const synth_song* song, int order) {
  if (song == nullptr) return 0;
  const synth::Song& s = song->player.song();
  if (order < 0 || order >= s.orderCount) return 0;
  // This is the raw row count, so an empty pattern reports 0, where Player::rowsAt reports 1.
  return s.patterns[s.orderList[order]].rowCount;
}

int synth_song_get_track_count(const synth_song* song) {
  return song == nullptr ? 0 : song->player.song().trackCount;
}

double synth_song_get_tempo_bpm(const synth_song* song) {
  if (song == nullptr) return 0.0;
  EngineFpEnvironment rendering(FE_TONEAREST);
  const synth::Song& s = song->player.song();
  // Frames per minute over frames per beat. With 6 blocks per row and 4 rows per beat, a beat is
  // 24 * kBlockFrames frames.
  return synth::kSampleRate * 60.0 /
         (static_cast<double>(synth::kBlockFrames) * s.blocksPerRow * s.rowsPerBeat);
}

}  // extern "C"
