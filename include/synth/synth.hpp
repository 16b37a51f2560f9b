// synth.hpp: a thin C++20 layer over synth.h. A song is an RAII handle;
// errors are exceptions carrying the library's message.
//
//   synth::lib::Song song(bytes);                 // std::span of the stream
//   std::vector<float> buffer(2 * 1024);
//   while (size_t frames = song.read(std::span(buffer))) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "synth.h"

namespace synth::lib {

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

struct Options {
  int threads = 0;  // 0 one per core, 1 the calling thread only, N at most N
  int repeat = 0;   // extra passes; -1 forever
};

struct Position {
  int order = 0;
  int row = 0;
  double seconds = 0.0;
};

inline const char* version() noexcept { return synth_version(); }

class Song {
 public:
  explicit Song(std::span<const std::byte> stream, const Options& options = {})
      : Song(stream.data(), stream.size(), options) {}
  explicit Song(std::span<const uint8_t> stream, const Options& options = {})
      : Song(stream.data(), stream.size(), options) {}
  Song(const void* data, size_t size, const Options& options = {}) {
    const synth_options o{options.threads, options.repeat};
    synth_error error;
    song_.reset(synth_song_create_from_memory(data, size, &o, &error));
    if (!song_) throw Error(error.code, error.message);
  }

  // Frames written into `interleaved` (left, right, ...): at most
  // interleaved.size() / 2, fewer only at the end, 0 once ended.
  size_t read(std::span<float> interleaved) noexcept {
    return synth_song_read_interleaved_float_stereo(song_.get(), interleaved.size() / 2,
                                                    interleaved.data());
  }
  size_t read(std::span<int16_t> interleaved) noexcept {
    return synth_song_read_interleaved_int16_stereo(song_.get(), interleaved.size() / 2,
                                                    interleaved.data());
  }

  double durationSeconds() const noexcept { return synth_song_get_duration_seconds(song_.get()); }
  Position position() const noexcept {
    Position p;
    synth_song_get_position(song_.get(), &p.order, &p.row, &p.seconds);
    return p;
  }
  void setPosition(int order, int row, bool exact) {
    const int code = synth_song_set_position_order_row(song_.get(), order, row, exact ? 1 : 0);
    if (code != SYNTH_OK) {
      throw Error(code, std::string(synth_error_string(code)) + ": order position " +
                            std::to_string(order) + ", row " + std::to_string(row));
    }
  }

  int orderCount() const noexcept { return synth_song_get_order_count(song_.get()); }
  int rows(int order) const noexcept { return synth_song_get_rows(song_.get(), order); }
  int trackCount() const noexcept { return synth_song_get_track_count(song_.get()); }
  double tempoBpm() const noexcept { return synth_song_get_tempo_bpm(song_.get()); }

  synth_song* handle() const noexcept { return song_.get(); }

 private:
  struct Destroy {
    void operator()(synth_song* s) const noexcept { synth_song_destroy(s); }
  };
  std::unique_ptr<synth_song, Destroy> song_;
};

}  // namespace synth::lib
