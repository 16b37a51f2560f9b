/*
 * The library from C: a song renders to the engine's golden digests whatever
 * the sizes of the reads and whatever floating-point environment the caller
 * has; malformed streams are errors the process lives through.
 *
 *   c_api_test SONG.bin SONG.digest
 */
#include <fenv.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <synth/synth.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
/* Defined only on x86 targets, where the SSE control register holds the flush-to-zero and
   denormals-are-zero bits; elsewhere only the rounding mode is set and checked. */
#define HAVE_MXCSR 1
#endif

/* Counts failed CHECKs; main turns any non-zero count into exit status 1. */
static int failures = 0;

/* Reports and counts a failure but lets the test go on, so one run lists every mismatch. */
#define CHECK(cond, ...)                                         \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                              \
      fputc('\n', stderr);                                       \
      ++failures;                                                \
    }                                                            \
  } while (0)

/* 64-bit FNV-1a over 32-bit words, as the golden digests are made. */
static void digest_add(uint64_t* h, const void* words, size_t count) {
  /* Words are read with memcpy so the buffer need not be aligned for uint32_t; the hash state
     stays with the caller, so calls for consecutive reads chain into one digest. */
  const unsigned char* p = (const unsigned char*)words;
  size_t i;
  for (i = 0; i < count; ++i) {
    uint32_t w;
    memcpy(&w, p + 4 * i, 4);
    *h = (*h ^ w) * 0x100000001b3ull;
  }
}

/* Sizes the file by seeking to its end and asks for at least one byte, so an empty file still
   yields a buffer; *size comes from what fread actually read. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data;
  long n;
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc(n > 0 ? (size_t)n : 1);
  *size = fread(data, 1, (size_t)n, f);
  fclose(f);
  return data;
}

/* Only the values the library can reproduce: the block count and the pcm16 and mix digests. */
typedef struct golden {
  long long blocks;
  uint64_t pcm16, mix;
} golden;

static int read_golden(const char* path, golden* g) {
  FILE* f = fopen(path, "r");
  char key[32];
  char value[64];
  int found = 0;
  if (f == NULL) return 0;
  /* Reads whitespace-separated key/value pairs; track lines are read and skipped, and found gets
     one bit per key, so all three must be present (7) to succeed. */
  while (fscanf(f, "%31s %63s", key, value) == 2) {
    if (strcmp(key, "blocks") == 0) g->blocks = strtoll(value, NULL, 10), found |= 1;
    if (strcmp(key, "pcm16") == 0) g->pcm16 = strtoull(value, NULL, 16), found |= 2;
    if (strcmp(key, "mix") == 0) g->mix = strtoull(value, NULL, 16), found |= 4;
  }
  fclose(f);
  return found == 7;
}

/* The caller's environment a host audio thread may have: round toward zero,
 * flush-to-zero and denormals-are-zero on. */
static unsigned host_control(void) {
#ifdef HAVE_MXCSR
  /* Keeps just the bits set_host_environment toggles, so the result is 0 or 0x8040. */
  return _mm_getcsr() & 0x8040u;
#else
  return 0;
#endif
}
static void set_host_environment(int hostile) {
  fesetround(hostile ? FE_TOWARDZERO : FE_TONEAREST);
#ifdef HAVE_MXCSR
  /* Only those bits change; the rest of the register is kept. */
  _mm_setcsr(hostile ? (_mm_getcsr() | 0x8040u) : (_mm_getcsr() & ~0x8040u));
#endif
}
/* True when both the rounding mode and the control bits still match what
   set_host_environment(hostile) installed. */
static int environment_is(int hostile) {
  const int mode_ok = fegetround() == (hostile ? FE_TOWARDZERO : FE_TONEAREST);
#ifdef HAVE_MXCSR
  return mode_ok && host_control() == (hostile ? 0x8040u : 0u);
#else
  return mode_ok;
#endif
}

/* Renders the whole song in reads of `chunk` frames, as floats and as 16-bit
 * samples (two handles), and checks the digests and the length. */
static void check_reads(const unsigned char* stream, size_t size, const golden* g, size_t chunk,
                        int threads, int hostile) {
  /* Sized for 4096 stereo frames, the largest chunk main passes. */
  static float f[2 * 4096];
  static int16_t s[2 * 4096];
  static int32_t words[2 * 4096];
  synth_options options;
  synth_error error;
  synth_song *fs, *ss;
  uint64_t mix = 0xcbf29ce484222325ull, pcm = 0xcbf29ce484222325ull;
  long long frames_f = 0, frames_s = 0;
  size_t got, i;

  /* Every option is zero except threads. */
  memset(&options, 0, sizeof options);
  options.threads = threads;
  set_host_environment(hostile);
  /* Two handles from one stream: one is drained as float, the other as int16, so each output is
     rendered from the start. */
  fs = synth_song_create_from_memory(stream, size, &options, &error);
  ss = synth_song_create_from_memory(stream, size, &options, &error);
  CHECK(environment_is(hostile), "create changed the caller's environment");
  if (fs == NULL || ss == NULL) {
    CHECK(0, "cannot load the song: %s", error.message);
    set_host_environment(0);
    return;
  }
  /* A read returns the frames it produced and 0 once the song has ended; chunks other than 150
     make reads straddle block boundaries. */
  while ((got = synth_song_read_interleaved_float_stereo(fs, chunk, f)) > 0) {
    CHECK(environment_is(hostile), "a float read changed the caller's environment");
    digest_add(&mix, f, 2 * got);
    frames_f += (long long)got;
  }
  while ((got = synth_song_read_interleaved_int16_stereo(ss, chunk, s)) > 0) {
    CHECK(environment_is(hostile), "an int16 read changed the caller's environment");
    /* Each int16 sample is widened to a 32-bit word, the way the golden pcm16 digest is built, so
       both hash the same words. */
    for (i = 0; i < 2 * got; ++i) words[i] = s[i];
    digest_add(&pcm, words, 2 * got);
    frames_s += (long long)got;
  }
  /* After the end, further reads keep returning 0. */
  CHECK(synth_song_read_interleaved_float_stereo(fs, chunk, f) == 0, "a read after the end");
  synth_song_destroy(fs);
  synth_song_destroy(ss);
  CHECK(environment_is(hostile), "destroy changed the caller's environment");
  /* Restored before the checks so the next run starts from round-to-nearest. */
  set_host_environment(0);

  /* Each golden block is 150 stereo frames, so both handles must produce blocks * 150 frames in
     total. */
  CHECK(frames_f == g->blocks * 150 && frames_s == g->blocks * 150,
        "reads of %zu: %lld and %lld frames, not %lld", chunk, frames_f, frames_s, g->blocks * 150);
  CHECK(mix == g->mix,
        "reads of %zu (threads %d, hostile %d): float digest %016" PRIx64 " is not %016" PRIx64,
        chunk, threads, hostile, mix, g->mix);
  CHECK(pcm == g->pcm16,
        "reads of %zu (threads %d, hostile %d): int16 digest %016" PRIx64 " is not %016" PRIx64,
        chunk, threads, hostile, pcm, g->pcm16);
}

static void check_errors(const unsigned char* stream, size_t size) {
  /* Eight zero bytes: readable data that is not a valid song stream. */
  static const unsigned char garbage[] = {0, 0, 0, 0, 0, 0, 0, 0};
  synth_error error;
  synth_options bad;
  struct {
    const char* what;
    const void* data;
    size_t size;
    const synth_options* options;
    int code;
  } cases[5];
  int n = 0, i;
  memset(&bad, 0, sizeof bad);
  /* Every other option stays zero, so repeat -2 alone must be rejected as an argument error. */
  bad.repeat = -2;
  cases[n].what = "a truncated stream", cases[n].data = stream, cases[n].size = size / 2,
  cases[n].options = NULL, cases[n++].code = SYNTH_ERROR_MALFORMED;
  cases[n].what = "an empty stream", cases[n].data = stream, cases[n].size = 0,
  cases[n].options = NULL, cases[n++].code = SYNTH_ERROR_MALFORMED;
  cases[n].what = "zero bytes", cases[n].data = garbage, cases[n].size = sizeof garbage,
  cases[n].options = NULL, cases[n++].code = SYNTH_ERROR_MALFORMED;
  cases[n].what = "no data", cases[n].data = NULL, cases[n].size = 10, cases[n].options = NULL,
  cases[n++].code = SYNTH_ERROR_ARGUMENT;
  cases[n].what = "repeat -2", cases[n].data = stream, cases[n].size = size,
  cases[n].options = &bad, cases[n++].code = SYNTH_ERROR_ARGUMENT;
  /* Each failed create must return NULL with the expected code and a non-empty message;
     synth_song_destroy is then called on that NULL result too. */
  for (i = 0; i < n; ++i) {
    synth_song* song =
        synth_song_create_from_memory(cases[i].data, cases[i].size, cases[i].options, &error);
    CHECK(song == NULL, "%s loaded", cases[i].what);
    CHECK(error.code == cases[i].code, "%s: code %d, not %d", cases[i].what, error.code,
          cases[i].code);
    CHECK(error.message[0] != '\0', "%s: no message", cases[i].what);
    synth_song_destroy(song);
  }
  /* The error record may be NULL; the create must still fail and the process go on. */
  CHECK(synth_song_create_from_memory(stream, size / 2, NULL, NULL) == NULL,
        "a truncated stream loaded without an error record");
}

int main(int argc, char** argv) {
  /* 150 frames is one block, 149 and 151 fall just either side, 1 reads frame by frame and 4096
     fills the whole buffer. */
  static const size_t chunks[] = {150, 1, 149, 151, 4096};
  unsigned char* stream;
  size_t size = 0, i;
  golden g;
  if (argc != 3) {
    fprintf(stderr, "usage: c_api_test SONG.bin SONG.digest\n");
    return 2;
  }
  stream = read_file(argv[1], &size);
  if (stream == NULL || !read_golden(argv[2], &g)) {
    fprintf(stderr, "c_api_test: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  /* synth_version must return a string of at least five characters. */
  CHECK(strlen(synth_version()) >= 5, "version \"%s\"", synth_version());
  for (i = 0; i < sizeof chunks / sizeof chunks[0]; ++i) {
    /* Only the first pass asks for 1 thread; the others leave threads at 0. */
    check_reads(stream, size, &g, chunks[i], i == 0 ? 1 : 0, 0);
  }
  /* One more run, with two threads in the hostile environment. */
  check_reads(stream, size, &g, 151, 2, 1);
  check_errors(stream, size);
  free(stream);
  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
