// A loaded song ready to render: the song model, the sequencer and the
// worker pool. The programs drive it through the calls below.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/render/worker_pool.h"
#include "engine/sequencer/sequencer.h"
#include "engine/song/song.h"

namespace synth {

struct Engine : Sequencer {
  WorkerPool pool;

  Engine();
  ~Engine();  // stops and joins the workers
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// Loads a stream, builds the automation, creates the worker pool and sets up
// the sequencer (songLoaded set). Loading rounds toward zero whatever the
// calling thread's mode. Throws LoadError / GraphFormatError.
//
// `threads` is how many threads render the tracks of a block, the thread
// calling sequencerTick included: 0 gives one per core, 1 renders everything
// on the calling thread (no thread is started). The output is the same for
// every count.
std::unique_ptr<Engine> loadEngine(std::span<const uint8_t> stream, int threads = 0);

// loadEngine(stream, 1): every track renders on the calling thread (tests,
// pre-checks).
std::unique_ptr<Engine> loadEngineSingleThreaded(std::span<const uint8_t> stream);

// Why rendering this song would end the process, or an empty string: an
// Arithmetic node whose operation is not 0, 1 or 2 ends the programs when it
// is evaluated. Tools check this before rendering a user's song.
std::string processEndingProblem(const Song& song);

// Renders the next block of the song: the row's events and the clock, every
// track (on the pool), the step tables, the master.
void sequencerTick(Engine& engine);
// One block without new notes: renders like sequencerTick but applies no
// row events (automation keeps its last values), leaves the clock where it
// is and steps no step table. See releaseEveryNote.
void tailTick(Engine& engine);

// The block the last tick finished: kBlockFrames frames of left and right
// floats, interleaved, as the master track left them (before the 16-bit
// conversion, see pcm.h). Valid until the next tick.
inline std::span<const float, kStereoBlock> finishedBlock(const Engine& engine) {
  return engine.seq.mixBlock;
}

}  // namespace synth
