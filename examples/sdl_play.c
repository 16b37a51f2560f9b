/*
 * sdl_play: plays a compiled song (.bin) through SDL, reading the audio from
 * the library inside the device callback.
 *
 *   sdl_play SONG.bin
 *
 * Builds against the installed library and SDL2:
 *   cc sdl_play.c $(pkg-config --cflags --libs synth sdl2) -o sdl_play
 */
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <synth/synth.h>

typedef struct player {
  synth_song* song;
  SDL_atomic_t finished;
} player;

/* The device asks for `bytes` bytes of 16-bit stereo. Reading allocates
 * nothing and takes no lock, so it belongs here. */
static void SDLCALL fill(void* userdata, Uint8* stream, int bytes) {
  player* p = (player*)userdata;
  const size_t frames = (size_t)bytes / 4;
  const size_t got = synth_song_read_interleaved_int16_stereo(p->song, frames, (int16_t*)stream);
  if (got < frames) {
    SDL_memset(stream + got * 4, 0, (frames - got) * 4);
    SDL_AtomicSet(&p->finished, 1);
  }
}

static void* read_file(const char* path, size_t* size) {
  SDL_RWops* rw = SDL_RWFromFile(path, "rb");
  void* data;
  if (rw == NULL) return NULL;
  data = SDL_LoadFile_RW(rw, size, 1);
  return data;
}

int main(int argc, char** argv) {
  SDL_AudioSpec want, have;
  SDL_AudioDeviceID device;
  synth_error error;
  player p;
  size_t size = 0;
  void* stream;

  if (argc != 2) {
    fprintf(stderr, "usage: sdl_play SONG.bin\n");
    return 2;
  }
  stream = read_file(argv[1], &size);
  if (stream == NULL) {
    fprintf(stderr, "sdl_play: cannot read %s: %s\n", argv[1], SDL_GetError());
    return 1;
  }
  p.song = synth_song_create_from_memory(stream, size, NULL, &error);
  SDL_free(stream);
  if (p.song == NULL) {
    fprintf(stderr, "sdl_play: %s: %s\n", argv[1], error.message);
    return 1;
  }
  SDL_AtomicSet(&p.finished, 0);

  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "sdl_play: no audio: %s\n", SDL_GetError());
    synth_song_destroy(p.song);
    return 1;
  }
  SDL_zero(want);
  want.freq = SYNTH_SAMPLE_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = fill;
  want.userdata = &p;
  device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
  if (device == 0) {
    fprintf(stderr, "sdl_play: no audio device available: %s\n", SDL_GetError());
    SDL_Quit();
    synth_song_destroy(p.song);
    return 1;
  }
  printf("playing %s (%.1f s)\n", argv[1], synth_song_get_duration_seconds(p.song));
  SDL_PauseAudioDevice(device, 0);
  while (!SDL_AtomicGet(&p.finished)) SDL_Delay(50);
  SDL_Delay(250); /* the device's own buffer drains */
  SDL_CloseAudioDevice(device);
  SDL_Quit();
  synth_song_destroy(p.song);
  return 0;
}
