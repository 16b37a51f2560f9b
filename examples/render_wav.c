/*
 * render_wav: renders a compiled song (.bin) to a 16-bit stereo WAV file.
 *
 *   render_wav SONG.bin OUT.wav
 *
 * Builds against the installed library:
 *   cc render_wav.c $(pkg-config --cflags --libs synth) -o render_wav
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <synth/synth.h>

/* Stores the value little-endian, low byte first. For example, 0x12345678 becomes the bytes 78 56
   34 12. */
static void put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

/* Stores only the low 16 bits of v. */
static void put16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

/* The 44-byte header of 16-bit stereo PCM at 44100 Hz. */
static void wav_header(unsigned char h[44], uint32_t data_bytes) {
  memcpy(h, "RIFF", 4);
  /* The RIFF size counts everything after its first 8 bytes: "WAVE" (4), the fmt chunk (24) and
     the data chunk header (8) make 36, plus the samples. */
  put32(h + 4, 36 + data_bytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, SYNTH_SAMPLE_RATE);
  /* The byte rate is 44100 frames times 4 bytes per frame (2 channels of 2 bytes), which is
     176400. */
  put32(h + 28, SYNTH_SAMPLE_RATE * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0, capacity = 0;
  if (f == NULL) return NULL;
  for (;;) {
    if (used == capacity) {
      unsigned char* bigger;
      /* The buffer starts at 64 KiB and doubles each time a read fills it. */
      capacity = capacity ? 2 * capacity : 65536;
      bigger = realloc(data, capacity);
      if (bigger == NULL) break;
      data = bigger;
    }
    used += fread(data + used, 1, capacity - used, f);
    /* A short read means end of file or an error. ferror below tells the two apart. */
    if (used < capacity) break;
  }
  /* An empty file or a read error returns NULL, and *size is still set. */
  if (ferror(f) || used == 0) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *size = used;
  return data;
}

int main(int argc, char** argv) {
  enum { kFrames = 4096 };
  static int16_t samples[2 * kFrames];
  unsigned char header[44];
  unsigned long long frames = 0;
  size_t size = 0, got;
  unsigned char* stream;
  synth_song* song;
  synth_error error;
  FILE* out;
  int ok;

  if (argc != 3) {
    fprintf(stderr, "usage: render_wav SONG.bin OUT.wav\n");
    return 2;
  }
  stream = read_file(argv[1], &size);
  if (stream == NULL) {
    fprintf(stderr, "render_wav: cannot read %s\n", argv[1]);
    return 1;
  }
  song = synth_song_create_from_memory(stream, size, NULL, &error);
  /* The stream can be freed at once because creating the song copies the bytes. */
  free(stream);
  if (song == NULL) {
    fprintf(stderr, "render_wav: %s: %s\n", argv[1], error.message);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "render_wav: cannot create %s\n", argv[2]);
    synth_song_destroy(song);
    return 1;
  }
  /* Writing the placeholder first puts the samples at byte 44. The header is written again with
     the real sizes once the frame count is known. */
  wav_header(header, 0); /* sizes are filled in at the end */
  ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  /* The loop stops when a read returns 0, meaning the song has ended, or when a write fails. Each
     stereo frame is 4 bytes. */
  while (ok && (got = synth_song_read_interleaved_int16_stereo(song, kFrames, samples)) > 0) {
    /* WAV samples are little-endian, as on the machines this example targets. */
    ok = fwrite(samples, 4, got, out) == got;
    frames += got;
  }
  synth_song_destroy(song);
  wav_header(header, (uint32_t)(frames * 4));
  ok = ok && fseek(out, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, out) == sizeof header;
  /* fclose is checked because buffered writes can fail only at close. On any failure the partial
     file is removed. */
  if (fclose(out) != 0 || !ok) {
    fprintf(stderr, "render_wav: cannot write %s\n", argv[2]);
    remove(argv[2]);
    return 1;
  }
  printf("%s: %.3f s of audio (%llu frames)\n", argv[2], frames / (double)SYNTH_SAMPLE_RATE,
         frames);
  return 0;
}
