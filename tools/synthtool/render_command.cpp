// synthtool render: a song to a WAV or FLAC file, optionally with one file
// per track. The engine runs exactly as in synthrender: the song is loaded
// rounding toward zero, a rendering thread started with startThread ticks the
// sequencer once per block, and 16-bit output is converted with pcmValue on
// that thread.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cfenv>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio_writer.h"
#include "cli.h"
#include "commands.h"
#include "deliver.h"
#include "engine/graph/constants.h"
#include "engine/platform/fp.h"
#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "levels.h"
#include "progress.h"
#include "section.h"
#include "song_file.h"
#include "stem_delay.h"

namespace synthtool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The output name synthrender gives the built-in song.
constexpr const char* kEmbeddedOutput = "quillmarsh.wav";

// What the command line gave. Numbers stay text until planFromArgs checks
// them, so that a bad one is reported in the command's own words.
struct RenderArgs {
  std::string song;
  std::string output;
  std::string seconds;
  std::string blocks;
  std::string stems;
  std::string format;
  std::string threads;
  bool floatSamples = false;
  bool embedded = false;
  std::string from, to, tail;
  bool quiet = false;
  DeliveryArgs delivery;
};

void addRenderOptions(CLI::App& app, RenderArgs& a) {
  app.add_option("SONG", a.song, "song source (YAML) or compiled stream")->option_text("SONG");
  app.add_option("-o,--output", a.output,
                 "write to OUT (default: SONG with .wav); a name ending in .flac gives FLAC; - "
                 "for stdout")
      ->option_text("OUT");
  app.add_option("--format", a.format,
                 "wav or flac (default: by OUT's extension; WAV for - and names without one)")
      ->option_text("FMT");
  app.add_option("--seconds", a.seconds,
                 "render S seconds, rounded up to whole blocks of 150 frames")
      ->option_text("S");
  app.add_option("--blocks", a.blocks,
                 "render N blocks of 150 frames (default: one pass through the order list)")
      ->option_text("N");
  app.add_option("--stems", a.stems, "also write each track's output to DIR, one file per track")
      ->option_text("DIR");
  app.add_flag("--float", a.floatSamples,
               "write 32-bit float WAV files: the samples before the 16-bit conversion");
  app.add_option("--from", a.from,
                 "start at order position POS (an index, or for a song source the name of an "
                 "order entry's pattern), at row ROW; the song before it is rendered but not "
                 "written")
      ->option_text("POS[:ROW]");
  app.add_option("--to", a.to, "end after order position POS (default: the end of the order list)")
      ->option_text("POS");
  app.add_option("--tail", a.tail,
                 "then let the sound ring out with no new notes: S seconds, or until it stays "
                 "below -90 dBFS for 1 s (at most 60 s)")
      ->option_text("auto|S");
  app.add_flag("--embedded", a.embedded, "render the song built into the programs (no SONG)");
  addDeliveryOptions(app, a.delivery);
  app.add_flag("-q,--quiet", a.quiet, "no progress and no summary; errors and warnings only");
  app.add_option("--threads", a.threads,
                 "render on N threads, 1 to 32 (1: the rendering thread alone; default 0: one "
                 "per core); the output is the same for every N")
      ->option_text("N");
}

// Largest data chunk a WAV file can describe.
constexpr int64_t kMaxWavDataBytes = 0xFFFFFFFFll - 64;

// Stem file names: the track's source name made safe for a file system, else
// trackNN; a name already taken gets the track index appended.
std::vector<std::string> stemNames(const SongFile& file, int trackCount,
                                   const std::string& extension) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (int t = 0; t < trackCount; ++t) {
    std::string name;
    if (static_cast<size_t>(t) < file.trackNames.size()) {
      for (unsigned char c : file.trackNames[t]) {
        name += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
      }
      if (!name.empty() && name[0] == '.') name[0] = '_';
    }
    if (name.empty()) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "track%02d", t);
      name = buf;
    }
    if (taken.count(name) != 0) name += "-" + std::to_string(t);
    taken.insert(name);
    names.push_back(name + extension);
  }
  return names;
}

struct RenderPlan {
  SongFile song;
  std::string output;
  AudioFormat format = AudioFormat::kWav16;
  std::string stemsDir;  // empty: no stems
  bool floatSamples = false;
  int64_t blocks = 0;        // 0: the song's own length
  bool blocksGiven = false;  // by --blocks or --seconds
  bool quiet = false;        // no progress, no summary
  SectionOptions section;
  DeliverySpec delivery;  // applied after rendering when it needs to be
  int threads = 0;        // 0: one per core
};

// --threads: 0 (one per core) up to one thread per track.
int parseThreadCount(const std::string& text) {
  int v = -1;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < 0 || v > synth::kMaxTracks) {
    throw UsageError("--threads needs a whole number from 0 (one per core) to " +
                     std::to_string(synth::kMaxTracks) + ", not '" + text + "'");
  }
  return v;
}

RenderPlan planFromArgs(const RenderArgs& args, const CLI::App& app) {
  RenderPlan plan;
  const std::optional<std::string> song =
      positionalOrEmbedded(args.song, args.embedded, "SONG", "renders");
  const bool embedded = !song;
  const bool hasSeconds = app.count("--seconds") > 0, hasBlocks = app.count("--blocks") > 0;
  if (hasSeconds && hasBlocks) throw UsageError("give --seconds or --blocks, not both");
  if (hasBlocks) {
    plan.blocks = parsePositiveInteger("blocks", args.blocks);
    plan.blocksGiven = true;
  }
  if (hasSeconds) {
    const double seconds = parsePositiveSeconds("seconds", args.seconds);
    const double blocks = std::ceil(seconds * synth::kSampleRate / synth::kBlockFrames);
    if (blocks > 1e12) throw UsageError("--seconds " + args.seconds + " is too long");
    plan.blocks = static_cast<int64_t>(blocks);
    plan.blocksGiven = true;
  }
  plan.section = {args.from, args.to, args.tail};
  plan.floatSamples = args.floatSamples;
  plan.quiet = args.quiet;
  if (app.count("--threads") > 0) plan.threads = parseThreadCount(args.threads);
  plan.stemsDir = args.stems;
  if (app.count("--stems") > 0 && plan.stemsDir.empty()) {
    throw UsageError("--stems needs a directory");
  }

  const std::string songPath = song.value_or("");
  if (app.count("--output") > 0) {
    plan.output = args.output;
    if (plan.output.empty()) throw UsageError("--output needs a file name");
  } else {
    plan.output =
        embedded ? kEmbeddedOutput : fs::path(songPath).replace_extension(".wav").string();
  }
  std::error_code ec;
  if (!embedded && fs::equivalent(songPath, plan.output, ec)) {
    throw UsageError("the output " + plan.output + " would overwrite the song");
  }
  const DeliveryArgs& d = args.delivery;
  plan.delivery =
      deliverySpecFromArgs(d.bits, d.rate, d.dither, d.normalize, d.truePeak,
                           audioFormatFor(plan.output, false, args.format) == AudioFormat::kFlac16);
  if (plan.floatSamples && app.count("--bits") > 0 && plan.delivery.bits != 32) {
    throw UsageError("--float writes float samples; drop --bits " + d.bits);
  }
  if (plan.delivery.bits == 32) plan.floatSamples = true;

  plan.format = audioFormatFor(plan.output, plan.floatSamples, args.format);
  plan.song = embedded ? embeddedSongFile() : readSongFile(songPath);
  return plan;
}

void checkWavSize(const RenderPlan& plan, bool wavOutputs) {
  if (!wavOutputs) return;
  const int64_t bytesPerFrame = plan.floatSamples ? 8 : 4;
  const int64_t maxBlocks = kMaxWavDataBytes / (bytesPerFrame * synth::kBlockFrames);
  if (plan.blocks <= maxBlocks) return;
  const std::string what = std::to_string(plan.blocks) +
                           " blocks are more than a WAV file holds (" + std::to_string(maxBlocks) +
                           " at most)";
  if (plan.blocksGiven) throw UsageError(what);
  throw ToolError(plan.song.path + ": " + what);
}

// Owns the files of one render; all of them appear only after all succeeded.
struct Outputs {
  std::unique_ptr<synth::io::OutputDirectory> stemsDir;  // goes after the stems in it
  std::unique_ptr<AudioWriter> mix;
  std::vector<std::unique_ptr<AudioWriter>> stems;  // per track

  std::string firstError() const {
    if (mix && !mix->error().empty()) return mix->error();
    for (const auto& s : stems) {
      if (!s->error().empty()) return s->error();
    }
    return "";
  }

  void finishAndCommit() {
    if (mix) mix->finish();
    for (auto& s : stems) s->finish();
    // Together or not at all, whatever signal arrives meanwhile.
    synth::io::DeferSignals deferred;
    if (mix) mix->commit();
    for (auto& s : stems) s->commit();
    if (stemsDir) stemsDir->keep();
  }
};

Outputs openOutputs(const RenderPlan& plan, int trackCount) {
  Outputs out;
  const int64_t frames = plan.blocks * synth::kBlockFrames;
  if (!plan.stemsDir.empty()) {
    out.stemsDir = std::make_unique<synth::io::OutputDirectory>(plan.stemsDir);
  }
  // A delivered mix is written after rendering (deliver.h).
  if (!plan.delivery.needsDelivery()) {
    out.mix = std::make_unique<AudioWriter>(plan.output, plan.format, frames);
  }
  if (plan.stemsDir.empty()) return out;
  const std::string extension = plan.format == AudioFormat::kFlac16 ? ".flac" : ".wav";
  for (const std::string& name : stemNames(plan.song, trackCount, extension)) {
    out.stems.push_back(std::make_unique<AudioWriter>((fs::path(plan.stemsDir) / name).string(),
                                                      plan.format, frames));
  }
  return out;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int renderCommand(int argc, char** argv) {
  RenderArgs args;
  CommandLine cl("render", "[OPTIONS] SONG\n[OPTIONS] --embedded",
                 "Render a song (song source or compiled stream) to a 16-bit stereo WAV file at\n"
                 "44100 Hz, exactly as synthrender renders it.");
  addRenderOptions(cl.app(), args);
  cl.app().footer(
      "Stems are named after the tracks (their source names, else trackNN) and take\n"
      "the output's format. The master track's stem is the finished mix; the others\n"
      "are delayed by the master's one block (150 frames) so that they line up with it.\n"
      "Progress goes to stderr, a summary to stdout.");
  if (!cl.parse(argc, argv)) return kExitOk;
  RenderPlan plan = planFromArgs(args, cl.app());

  const Clock::time_point loadStart = Clock::now();
  std::unique_ptr<synth::Engine> engine;
  {
    // The loading thread rounds toward zero; the threads it starts (workers,
    // the rendering thread) switch themselves to round to nearest.
    synth::ScopedRounding towardZero(FE_TOWARDZERO);
    engine = loadEngineChecked(plan.song, plan.threads);
  }
  const double loadSeconds = secondsSince(loadStart);
  synth::Song& song = *engine->song;
  const RenderSpan span =
      resolveRenderSpan(plan.section, plan.song, song, plan.blocksGiven ? plan.blocks : 0);
  plan.blocks = span.end - span.first + span.tail.blocks;
  checkWavSize(plan, plan.format != AudioFormat::kFlac16);

  Outputs out = openOutputs(plan, song.trackCount);

  std::atomic<int64_t> blocksDone{0};
  std::atomic<bool> failed{false};
  synth::Event finished;
  RenderCursor cursor(*engine, span.first, span.end, span.tail);
  const int64_t blocks = cursor.mostBlocks();
  LevelMeter meter(2, synth::kSampleRate);
  std::vector<float> delivered;  // the whole mix, when it is delivered after rendering
  if (!out.mix) delivered.reserve(static_cast<size_t>(blocks) * synth::kStereoBlock);
  const Clock::time_point renderStart = Clock::now();
  std::thread renderer = synth::startThread(
      [&](int) {
        const int master = song.masterTrack;
        StemDelay delay(out.stems.empty() ? 0 : song.trackCount);
        while (!cursor.done()) {
          // Blocks before the section are rendered, not written.
          const bool keep = cursor.tick();
          const float* mix = synth::finishedBlock(*engine).data();
          bool ok = true;
          if (keep && out.mix) {
            ok = out.mix->write(mix, synth::kBlockFrames);
          } else if (keep) {
            delivered.insert(delivered.end(), mix, mix + synth::kStereoBlock);
          }
          if (keep) meter.add(mix, synth::kBlockFrames);
          delay.nextBlock();
          for (size_t t = 0; t < out.stems.size(); ++t) {
            // The master's stem is its output block, which the tick has just
            // made the finished block; the others are their outputs after volume,
            // a block late like the mix they went into.
            const float* block = static_cast<int>(t) == master
                                     ? mix
                                     : delay.push(static_cast<int>(t), song.tracks[t].trackOutput);
            if (keep) ok = out.stems[t]->write(block, synth::kBlockFrames) && ok;
          }
          if (!ok) {
            failed.store(true);
            break;
          }
          blocksDone.store(cursor.ticked(), std::memory_order_relaxed);
        }
        finished.set();
      },
      0);

  Progress progress(plan.quiet ? nullptr : stderr, blocks, isatty(STDERR_FILENO) != 0);
  const auto tick = std::chrono::milliseconds(isatty(STDERR_FILENO) ? 200 : 100);
  while (!finished.waitFor(tick)) progress.update(blocksDone.load(), secondsSince(renderStart));
  renderer.join();
  const double renderSeconds = secondsSince(renderStart);
  if (failed.load()) {
    progress.end();
    throw ToolError(out.firstError());
  }
  progress.finish(cursor.ticked(), renderSeconds);
  Levels levels = meter.finish();

  std::optional<DeliveryResult> delivery;
  if (!out.mix) {
    delivery = deliver(delivered, plan.delivery, plan.output);
    levels = delivery->levels;
  }
  out.finishAndCommit();

  const double audioSeconds =
      static_cast<double>(cursor.kept()) * synth::kBlockFrames / synth::kSampleRate;
  // With the audio on standard output, the summary goes to stderr (the
  // levels are left out there).
  const bool toStdout = out.mix && out.mix->toStandardOutput();
  std::FILE* summary = toStdout ? stderr : stdout;
  if (!plan.quiet) {
    std::fprintf(summary, "%s: %.3f s of audio (%lld blocks%s)\n", plan.output.c_str(),
                 audioSeconds, static_cast<long long>(cursor.kept()), tailNote(cursor).c_str());
  }
  reportLevels(levels, plan.quiet || toStdout);
  if (plan.quiet) return kExitOk;
  if (delivery) reportDelivery(*delivery, plan.delivery);
  if (!out.stems.empty()) {
    std::fprintf(summary, "stems: %zu files in %s\n", out.stems.size(), plan.stemsDir.c_str());
  }
  std::fprintf(summary, "rendered in %.2f s (loading %.2f s), %.1fx real time\n", renderSeconds,
               loadSeconds, audioSeconds / std::max(renderSeconds, 1e-9));
  return kExitOk;
}

}  // namespace synthtool
