// synthtool plot: a picture of a song for checking a mix. One PNG (or SVG,
// by the output's extension) drawn with cairo, top to bottom: the waveform
// envelope of each channel, a spectrogram (log frequency, dBFS colours),
// the short-term loudness with the integrated value, and with --stems one
// lane per stem's level. The time axis is in minutes:seconds.
#include <cairo-svg.h>
#include <cairo.h>
#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "audio_writer.h"
#include "cli.h"
#include "commands.h"
#include "engine/io/output_file.h"
#include "levels.h"
#include "song_file.h"

namespace synthtool {

namespace {

namespace fs = std::filesystem;

// Holds decoded or rendered audio as interleaved doubles; with zero channels frames() is 0 instead
// of dividing by zero.
struct Audio {
  std::string name;
  int rate = 0;
  int channels = 0;
  std::vector<double> samples;  // interleaved, full scale 1
  int64_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// An audio file libsndfile reads; false when it is not one.
bool readAudio(const std::string& path, Audio& a) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (sf == nullptr) return false;
  a.name = fs::path(path).filename().string();
  a.rate = info.samplerate;
  a.channels = info.channels;
  // The buffer is sized from the header's frame count, then trimmed at 717 to the frames actually
  // read. A negative count from the read leaves it empty.
  a.samples.resize(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t n = sf_readf_double(sf, a.samples.data(), info.frames);
  sf_close(sf);
  a.samples.resize(static_cast<size_t>(std::max<sf_count_t>(n, 0) * info.channels));
  return true;
}

// A song rendered as synthrender renders it, one pass through the order
// list, through the library.
Audio renderSong(const std::string& path) {
  synth::lib::Song song = openLibrarySong(readSongFile(path));
  Audio a;
  a.name = fs::path(path).filename().string();
  a.rate = SYNTH_SAMPLE_RATE;
  a.channels = 2;
  a.samples.reserve(static_cast<size_t>(std::ceil(song.durationSeconds() * SYNTH_SAMPLE_RATE)) * 2);
  std::vector<float> buffer(2 * 4096);
  // The buffer holds 4096 stereo float frames, and read returns how many frames it filled. The
  // loop stops when it returns 0.
  while (const size_t frames = song.read(std::span<float>(buffer))) {
    a.samples.insert(a.samples.end(), buffer.begin(), buffer.begin() + 2 * frames);
  }
  return a;
}

std::string mmss(double seconds) {
  // Rounds to the nearest whole second before splitting, so 59.6 s prints "1:00" and 125.4 s
  // prints "2:05".
  const long s = std::lround(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// Dark blue through purple and orange to pale yellow for 0..1.
void colour(double t, double& r, double& g, double& b) {
  // At t = 0 this gives (0, 0, 0.35); at t = 1, red and green clamp to 1 and blue is 0.35 + 1.3 -
  // 2.2 + 1.4 = 0.85.
  t = std::clamp(t, 0.0, 1.0);
  r = std::clamp(1.6 * t - 0.1, 0.0, 1.0);
  g = std::clamp(1.6 * t * t - 0.15, 0.0, 1.0);
  b = std::clamp(0.35 + 1.3 * t - 2.2 * t * t + 1.4 * t * t * t, 0.0, 1.0);
}

struct Rect {
  double x, y, w, h;
};

class Plot {
 public:
  Plot(cairo_t* cr, const Audio& audio, int width, int height)
      : cr_(cr), audio_(audio), width_(width), height_(height) {
    seconds_ = audio.rate > 0 ? static_cast<double>(audio.frames()) / audio.rate : 0.0;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13.0);
  }

  void draw(const std::vector<Audio>& stems) {
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    // The right margin leaves room for the colour bar, its dB labels and the lane captions; the
    // left margin holds the rotated panel labels and the value scales.
    const double left = 90, right = 160, top = 36, bottom = 44, gap = 26;
    const double plotW = width_ - left - right;
    // The stems share at most 40% of the height, in lanes 3 px apart; the
    // rest goes to each channel (1 share), the spectrogram (3) and the
    // loudness (1.6).
    const double stemGap = 3;
    const double inner = height_ - top - bottom;
    // Each stem asks for 36 px plus a 3 px gap, plus one 26 px gap above the lanes, less the last
    // lane's gap, capped at 40% of the inner height. With height 1000 and 4 stems: 4 * 39 + 26 - 3
    // = 179, well under 368, and stemH = (179 - 26 - 9) / 4 = 36.
    const double stemsH =
        stems.empty() ? 0.0
                      : std::min(0.4 * inner, stems.size() * (36.0 + stemGap) + gap - stemGap);
    const double stemH =
        stems.empty() ? 0.0 : (stemsH - gap - stemGap * (stems.size() - 1)) / stems.size();
    const double shares = audio_.channels * 1.0 + 3.0 + 1.6;
    // One gap follows each channel and one follows the spectrogram, so there are channels + 1
    // gaps. For stereo at height 1000 with no stems: (920 - 78) / 6.6 gives a unit of about 127.6
    // px.
    const double unit = (inner - stemsH - gap * (audio_.channels + 1)) / shares;
    double y = top;
    text(left, 22,
         audio_.name + "  (" + mmss(seconds_) + ", " + std::to_string(audio_.rate) + " Hz)", false,
         15);
    for (int c = 0; c < audio_.channels; ++c) {
      const Rect r{left, y, plotW, unit};
      waveform(r, c);
      y += unit + gap;
    }
    spectrogram({left, y, plotW, unit * 3.0});
    y += unit * 3.0 + gap;
    loudness({left, y, plotW, unit * 1.6});
    y += unit * 1.6;
    if (!stems.empty()) {
      y += gap;
      text(left + plotW + 8, y - 6, "stems (-60..0 LUFS)", false, 11);
    }
    for (const Audio& stem : stems) {
      stemLane({left, y, plotW, stemH}, stem);
      y += stemH + stemGap;
    }
    // Drops the gap after the last lane, so the time grid ends at the last lane's bottom edge.
    if (!stems.empty()) y -= stemGap;
    timeAxis(left, plotW, top, y);
  }

 private:
  void text(double x, double y, const std::string& s, bool alignRight, double size = 13) {
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
    // Right alignment moves the start left by the text's advance width.
    cairo_move_to(cr_, alignRight ? x - e.x_advance : x, y);
    cairo_show_text(cr_, s.c_str());
  }

  void frame(const Rect& r, const std::string& label) {
    cairo_set_source_rgb(cr_, 0.3, 0.3, 0.3);
    cairo_set_line_width(cr_, 1.0);
    // Offsetting by half a pixel puts one-pixel lines on pixel centres.
    cairo_rectangle(cr_, r.x + 0.5, r.y + 0.5, r.w, r.h);
    cairo_stroke(cr_);
    cairo_save(cr_);
    // The label is rotated a quarter turn counter-clockwise at x = 16 and centred on the panel's
    // vertical middle.
    cairo_translate(cr_, 16, r.y + r.h / 2);
    cairo_rotate(cr_, -M_PI / 2);
    cairo_text_extents_t e;
    cairo_set_font_size(cr_, 13);
    cairo_text_extents(cr_, label.c_str(), &e);
    cairo_move_to(cr_, -e.x_advance / 2, 0);
    cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
    cairo_show_text(cr_, label.c_str());
    cairo_restore(cr_);
  }

  int64_t frameAt(double column, double columns) const {
    // Maps a column to a frame in proportion, so column `columns` maps to frames().
    return static_cast<int64_t>(column / columns * static_cast<double>(audio_.frames()));
  }

  void waveform(const Rect& r, int channel) {
    const int columns = static_cast<int>(r.w);
    const double mid = r.y + r.h / 2;
    cairo_set_source_rgb(cr_, 0.16, 0.38, 0.68);
    cairo_set_line_width(cr_, 1.0);
    for (int x = 0; x < columns; ++x) {
      // Each column covers frames [a, b), with at least one frame even when there are more columns
      // than frames. lo and hi start at 0, so every bar reaches the centre line.
      const int64_t a = frameAt(x, columns), b = std::max(frameAt(x + 1, columns), a + 1);
      double lo = 0, hi = 0;
      for (int64_t f = a; f < b && f < audio_.frames(); ++f) {
        const double v = audio_.samples[f * audio_.channels + channel];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      cairo_move_to(cr_, r.x + x + 0.5, mid - std::min(hi, 1.0) * r.h / 2);
      // The extra pixel makes a silent column still draw a one-pixel mark.
      cairo_line_to(cr_, r.x + x + 0.5, mid - std::max(lo, -1.0) * r.h / 2 + 1);
    }
    cairo_stroke(cr_);
    const std::string name = audio_.channels == 2 ? (channel == 0 ? "left" : "right")
                                                  : "channel " + std::to_string(channel + 1);
    frame(r, name);
    text(r.x - 6, r.y + 10, "+1", true);
    text(r.x - 6, mid + 5, "0", true);
    text(r.x - 6, r.y + r.h, "-1", true);
  }

  void spectrogram(const Rect& r) {
    constexpr int kSize = 4096;
    constexpr double kFloorDb = -120.0;
    const int columns = static_cast<int>(r.w), rows = static_cast<int>(r.h);
    const double nyquist = audio_.rate / 2.0, lowest = 20.0;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    std::vector<double> window(kSize), windowed(kSize);
    // The window sum normalises bin magnitudes: a sine of amplitude A peaks near A * windowSum /
    // 2, which the factor 2 / windowSum at 893 turns back into A, so full scale reads about 0
    // dBFS.
    double windowSum = 0;
    for (int n = 0; n < kSize; ++n) {
      window[n] = 0.5 - 0.5 * std::cos(2 * M_PI * n / kSize);
      windowSum += window[n];
    }
    Eigen::FFT<double> fft;
    std::vector<std::complex<double>> spectrum;
    std::vector<double> levels(kSize / 2 + 1);
    // The surface is flushed before its pixels are written directly, and marked dirty at 912
    // afterwards.
    cairo_surface_flush(image);
    for (int x = 0; x < columns; ++x) {
      // The FFT window is centred on the column's middle frame; frames outside the audio count as
      // zero, and channels are averaged to mono.
      const int64_t centre = frameAt(x + 0.5, columns);
      for (int n = 0; n < kSize; ++n) {
        const int64_t f = centre - kSize / 2 + n;
        double v = 0;
        if (f >= 0 && f < audio_.frames()) {
          for (int c = 0; c < audio_.channels; ++c) v += audio_.samples[f * audio_.channels + c];
          v /= audio_.channels;
        }
        windowed[n] = v * window[n];
      }
      fft.fwd(spectrum, windowed);
      for (int k = 0; k <= kSize / 2; ++k) levels[k] = 2.0 * std::abs(spectrum[k]) / windowSum;
      for (int y = 0; y < rows; ++y) {
        // Row y covers frequencies from f0 (its bottom) to f1 (its top).
        const double f0 = lowest * std::pow(nyquist / lowest, (rows - 1.0 - y) / rows);
        const double f1 = lowest * std::pow(nyquist / lowest, (rows - 0.0 - y) / rows);
        // A frequency maps to bin f / nyquist * kSize / 2, so 20 Hz at 44100 Hz is bin round(1.86)
        // = 2. k1 is kept at or above k0, so each row reads at least one bin; narrow low rows
        // repeat the same bin.
        const int k0 =
            std::clamp(static_cast<int>(std::lround(f0 / nyquist * kSize / 2)), 0, kSize / 2);
        const int k1 =
            std::clamp(static_cast<int>(std::lround(f1 / nyquist * kSize / 2)), k0, kSize / 2);
        double peak = 0;
        // Taking the peak rather than the mean keeps a narrow tone visible in a wide high row.
        for (int k = k0; k <= k1; ++k) peak = std::max(peak, levels[k]);
        // A zero peak is given the floor, -120 dB.
        const double db = peak > 0 ? 20 * std::log10(peak) : kFloorDb;
        double cr, cg, cb;
        // Maps -120..0 dB onto 0..1; levels above 0 dBFS clamp to the top colour.
        colour((db - kFloorDb) / -kFloorDb, cr, cg, cb);
        // In cairo's RGB24 format each pixel is a 32-bit word with red in bits 16-23. Rows are
        // addressed through stride, which can exceed 4 * columns.
        uint32_t* px = reinterpret_cast<uint32_t*>(data + y * stride) + x;
        *px = (static_cast<uint32_t>(cr * 255) << 16) | (static_cast<uint32_t>(cg * 255) << 8) |
              static_cast<uint32_t>(cb * 255);
      }
    }
    cairo_surface_mark_dirty(image);
    cairo_set_source_surface(cr_, image, r.x, r.y);
    cairo_paint(cr_);
    cairo_surface_destroy(image);
    frame(r, "frequency (Hz)");
    for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
      if (f >= nyquist) continue;
      // Uses the same log mapping as the rows; ticks at or above Nyquist are skipped at 918.
      const double y = r.y + r.h - std::log(f / lowest) / std::log(nyquist / lowest) * r.h;
      text(r.x - 6, y + 5,
           f >= 1000 ? std::to_string(static_cast<int>(f / 1000)) + "k"
                     : std::to_string(static_cast<int>(f)),
           true);
    }
    // The colour scale.
    const double barX = r.x + r.w + 14, barW = 16;
    for (int y = 0; y < static_cast<int>(r.h); ++y) {
      double cr, cg, cb;
      // The bar runs from 1.0 (0 dBFS) at its top row to 0 (the floor) at its bottom.
      colour(1.0 - y / r.h, cr, cg, cb);
      cairo_set_source_rgb(cr_, cr, cg, cb);
      cairo_rectangle(cr_, barX, r.y + y, barW, 1);
      cairo_fill(cr_);
    }
    // Labels go every 20 dB from 0 down to -120, each placed db / kFloorDb of the way down.
    for (int db = 0; db >= kFloorDb; db -= 20) {
      text(barX + barW + 4, r.y + (db / kFloorDb) * r.h + 5, std::to_string(db), false, 11);
    }
    text(barX - 4, r.y - 6, "dBFS", false, 11);
  }

  // Short-term loudness (3 s windows) every 100 ms.
  std::vector<double> shortTerm(const Audio& a, double& integrated) {
    std::vector<double> curve;
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(a.channels), static_cast<unsigned long>(a.rate),
                     EBUR128_MODE_S | EBUR128_MODE_I);
    if (st == nullptr) throw ToolError(a.name + ": cannot measure loudness");
    // Each hop is a tenth of a second, for example 4410 frames at 44100 Hz; the last hop may be
    // shorter. One curve value is read after each hop.
    const int64_t hop = a.rate / 10;
    for (int64_t f = 0; f < a.frames(); f += hop) {
      const int64_t n = std::min(hop, a.frames() - f);
      ebur128_add_frames_double(st, a.samples.data() + f * a.channels, static_cast<size_t>(n));
      double v = -HUGE_VAL;
      ebur128_loudness_shortterm(st, &v);
      curve.push_back(v);
    }
    // The integrated value covers the whole input, and is read only after all of it has been
    // added.
    ebur128_loudness_global(st, &integrated);
    ebur128_destroy(&st);
    return curve;
  }

  void curve(const Rect& r, const std::vector<double>& values, double lo, double hi, double red,
             double green, double blue) {
    cairo_set_source_rgb(cr_, red, green, blue);
    cairo_set_line_width(cr_, 1.5);
    bool drawing = false;
    for (size_t i = 0; i < values.size(); ++i) {
      // Each value sits at the centre of its equal share of the width.
      const double x = r.x + (i + 0.5) / values.size() * r.w;
      // A value that is not finite or lies below lo breaks the line, and the next drawable value
      // starts a new subpath with move_to.
      if (!std::isfinite(values[i]) || values[i] < lo) {
        drawing = false;
        continue;
      }
      // Values above hi are pinned to the top edge.
      const double y = r.y + r.h - (std::min(values[i], hi) - lo) / (hi - lo) * r.h;
      drawing ? cairo_line_to(cr_, x, y) : cairo_move_to(cr_, x, y);
      drawing = true;
    }
    cairo_stroke(cr_);
  }

  void levelScale(const Rect& r, double lo, double hi, double step, bool labels = true) {
    // Grid lines go from hi down to lo by step, so -50..0 in steps of 10 gives 6 lines.
    for (double v = hi; v >= lo; v -= step) {
      const double y = r.y + (hi - v) / (hi - lo) * r.h;
      if (labels) text(r.x - 6, y + 5, std::to_string(static_cast<int>(v)), true);
      cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
      cairo_move_to(cr_, r.x, y + 0.5);
      cairo_line_to(cr_, r.x + r.w, y + 0.5);
      cairo_set_line_width(cr_, 1.0);
      cairo_stroke(cr_);
    }
  }

  void loudness(const Rect& r) {
    double integrated = -HUGE_VAL;
    const std::vector<double> values = shortTerm(audio_, integrated);
    const double lo = -50, hi = 0;
    levelScale(r, lo, hi, 10);
    curve(r, values, lo, hi, 0.16, 0.38, 0.68);
    if (std::isfinite(integrated)) {
      // An integrated value below lo is drawn on the bottom edge.
      const double y = r.y + (hi - std::max(integrated, lo)) / (hi - lo) * r.h;
      const double dash[] = {6.0, 4.0};
      cairo_set_dash(cr_, dash, 2, 0);
      cairo_set_source_rgb(cr_, 0.8, 0.2, 0.1);
      cairo_move_to(cr_, r.x, y + 0.5);
      cairo_line_to(cr_, r.x + r.w, y + 0.5);
      cairo_stroke(cr_);
      // Resets the dash, so later strokes are solid.
      cairo_set_dash(cr_, nullptr, 0, 0);
      char buf[64];
      std::snprintf(buf, sizeof buf, "integrated %.1f LUFS", integrated);
      text(r.x + r.w + 8, y + 5, buf, false, 11);
    }
    text(r.x + r.w + 8, r.y + 12, "short-term", false, 11);
    frame(r, "loudness (LUFS)");
  }

  void stemLane(const Rect& r, const Audio& stem) {
    double integrated = -HUGE_VAL;
    const std::vector<double> values = shortTerm(stem, integrated);
    // Each lane runs from -60 LUFS (bottom) to 0 (top); narrow ones leave
    // the numbers to the heading.
    levelScale(r, -60, 0, 30, r.h >= 40);
    curve(r, values, -60, 0, 0.2, 0.5, 0.3);
    // The lane is captioned with the stem's file name without its extension.
    text(r.x + r.w + 8, r.y + r.h / 2 + 5, fs::path(stem.name).stem().string(), false, 11);
    frame(r, "");
  }

  void timeAxis(double x0, double w, double top, double bottom) {
    // A tick every 5, 10, 15, 30 or 60 s..., about every 120 px.
    double step = 1;
    // Picks the first step for which a tick every 120 px fits the width. For a 180 s song at w =
    // 1350: 15 s needs 1440 px, while 30 s needs 720 px and fits, giving ticks at 0, 30 ... 180.
    // If none fits, 600 s is used.
    for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
      step = s;
      if (seconds_ / s * 120 <= w) break;
    }
    // The small tolerance keeps the final tick when the duration is an exact multiple of the step.
    for (double t = 0; t <= seconds_ + 1e-9; t += step) {
      const double x = x0 + (seconds_ > 0 ? t / seconds_ * w : 0);
      cairo_set_source_rgba(cr_, 0.5, 0.5, 0.5, 0.35);
      cairo_set_line_width(cr_, 1.0);
      cairo_move_to(cr_, std::floor(x) + 0.5, top);
      cairo_line_to(cr_, std::floor(x) + 0.5, bottom + 6);
      cairo_stroke(cr_);
      const std::string label = mmss(t);
      cairo_text_extents_t e;
      cairo_set_font_size(cr_, 13);
      cairo_text_extents(cr_, label.c_str(), &e);
      text(x - e.x_advance / 2, bottom + 22, label, false);
    }
    text(x0 + w, bottom + 38, "time (m:ss)", true);
  }

  cairo_t* cr_;
  const Audio& audio_;
  int width_, height_;
  double seconds_ = 0;
};

bool endsWith(std::string s, const std::string& suffix) {
  // Lowercases a copy of s, so "OUT.SVG" matches ".svg"; the suffix must be given in lower case.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Acts as cairo's write callback, gathering SVG or PNG output in memory.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

int plotCommand(int argc, char** argv) {
  std::string input, output, stemsDir, width = "1600", height = "1000";
  CommandLine cl(
      "plot", "[OPTIONS] FILE -o OUT.png",
      "Draw a picture of a song: the waveform envelope of each channel, a spectrogram\n"
      "(log frequency, dBFS colours), the short-term loudness with the integrated\n"
      "value and, with --stems, each stem's level, over a time axis in minutes:seconds.\n"
      "FILE is an audio file (WAV, FLAC) or a song, which is rendered first.");
  cl.app().add_option("FILE", input, "audio file or song")->option_text("FILE");
  cl.app()
      .add_option("-o,--output", output, "write to OUT: PNG, or SVG for a name ending in .svg")
      ->option_text("OUT");
  cl.app().add_option("--width", width, "width in pixels (default 1600)")->option_text("PX");
  cl.app().add_option("--height", height, "height in pixels (default 1000)")->option_text("PX");
  cl.app()
      .add_option("--stems", stemsDir, "add a lane for each audio file in DIR (render --stems)")
      ->option_text("DIR");
  if (!cl.parse(argc, argv)) return kExitOk;
  const std::string path = requirePositional(input, "FILE");
  if (output.empty()) throw UsageError("no output named (-o OUT.png)");
  const int64_t w = parsePositiveInteger("width", width),
                h = parsePositiveInteger("height", height);
  // Width and height are checked as a pair of ranges: 400..10000 and 300..10000 px.
  if (w < 400 || w > 10000 || h < 300 || h > 10000) {
    throw UsageError("--width and --height go from 400x300 to 10000x10000");
  }

  Audio audio;
  // A file that libsndfile cannot open is taken to be a song and rendered; errors from reading or
  // compiling the song come from there.
  if (!readAudio(path, audio)) audio = renderSong(path);
  if (audio.frames() == 0 || audio.rate <= 0) throw ToolError(path + ": no audio to draw");
  std::vector<Audio> stems;
  if (!stemsDir.empty()) {
    std::vector<std::string> names;
    std::error_code ec;
    // Directory order is unspecified, so the names are sorted to give a stable lane order. Entries
    // that are not readable audio, or that hold no frames, are skipped at 1105.
    for (const auto& e : fs::directory_iterator(stemsDir, ec)) names.push_back(e.path().string());
    if (ec) throw ToolError("cannot read " + stemsDir + ": " + ec.message());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      Audio stem;
      if (readAudio(n, stem) && stem.frames() > 0) stems.push_back(std::move(stem));
    }
  }

  std::vector<uint8_t> bytes;
  const bool svg = endsWith(output, ".svg");
  // The SVG surface streams into bytes as it is drawn; the image surface is painted first and
  // encoded as PNG at 1123.
  cairo_surface_t* surface =
      svg ? cairo_svg_surface_create_for_stream(appendBytes, &bytes, w, h)
          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w),
                                       static_cast<int>(h));
  cairo_t* cr = cairo_create(surface);
  // The temporary Plot keeps a reference to audio, which outlives it, and draws every panel in one
  // call.
  Plot(cr, audio, static_cast<int>(w), static_cast<int>(h)).draw(stems);
  cairo_destroy(cr);
  cairo_status_t status;
  if (svg) {
    // Finishing the SVG surface flushes its last output, and its status then shows whether drawing
    // failed.
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  } else {
    status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw ToolError("cannot draw " + output + ": " + cairo_status_to_string(status));
  }
  // The file is written only after drawing and encoding have succeeded, so a failed draw leaves
  // nothing at the output path.
  synth::io::writeWholeFile(output, bytes.data(), bytes.size());
  std::printf("%s: %lldx%lld %s\n", output.c_str(), static_cast<long long>(w),
              static_cast<long long>(h), svg ? "SVG" : "PNG");
  return kExitOk;
}

}  // namespace synthtool
