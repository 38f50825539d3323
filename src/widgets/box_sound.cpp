#include "widgets/box_sound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <stop_token>

#include "foundation/worker.h"

#ifdef TAVIREL_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <mutex>
#endif

namespace tavirel::widgets {
namespace {

constexpr int kRate = 44100;

std::atomic<bool> g_enabled{true};
// One sound at a time: a burst of boxes gives one sound, not a pile of workers.
std::atomic<bool> g_playing{false};

struct Tone {
  double seconds;
  double start_hz;
  double end_hz;
};

Tone ToneOf(BoxSound sound) {
  // A rising chirp says "note this", a falling one says "look out".
  return sound == BoxSound::kAlert ? Tone{0.17, 880.0, 520.0} : Tone{0.12, 1046.5, 1568.0};
}

#ifdef TAVIREL_HAVE_ALSA
// ALSA reports a missing device on stderr; a prompt box has nothing to say about it.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void PlayOnDevice(const std::vector<std::int16_t>& samples, std::stop_token stop) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsa); });

  snd_pcm_t* pcm = nullptr;
  // Opened without blocking, so a busy or absent device fails at once.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
  if (snd_pcm_nonblock(pcm, 0) < 0 ||
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         100'000) < 0) {
    snd_pcm_close(pcm);
    return;
  }
  std::size_t done = 0;
  while (done < samples.size() && !stop.stop_requested()) {
    const auto chunk = static_cast<snd_pcm_uframes_t>(
        std::min<std::size_t>(samples.size() - done, static_cast<std::size_t>(kRate / 50)));
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, samples.data() + done, chunk);
    if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
    if (written < 0) break;
    done += static_cast<std::size_t>(written);
  }
  if (stop.stop_requested()) {
    snd_pcm_drop(pcm);
  } else {
    snd_pcm_drain(pcm);
  }
  snd_pcm_close(pcm);
}
#endif

}  // namespace

std::vector<std::int16_t> BoxSoundSamples(BoxSound sound, int rate) {
  const Tone tone = ToneOf(sound);
  const auto count = static_cast<std::size_t>(tone.seconds * rate);
  std::vector<std::int16_t> samples(count);
  const double fade_in = 0.004 * rate;
  double phase = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / static_cast<double>(count);
    const double hz = tone.start_hz + (tone.end_hz - tone.start_hz) * t;
    phase += 2 * std::numbers::pi * hz / rate;
    // A quick fade in and a smooth fade out, so there is no click at either end.
    const double attack = std::min(1.0, static_cast<double>(n) / fade_in);
    const double release = std::pow(1.0 - t, 1.6);
    const double value = 0.35 * attack * release * std::sin(phase);
    samples[n] = static_cast<std::int16_t>(std::lround(value * 32767));
  }
  return samples;
}

void PlayBoxSound(BoxSound sound) {
#ifdef TAVIREL_HAVE_ALSA
  if (!g_enabled.load()) return;
  if (g_playing.exchange(true)) return;
  // Freed with the worker's body, whether it ran or no thread could be had.
  std::shared_ptr<void> playing(nullptr, [](void*) { g_playing.store(false); });
  foundation::Worker::Start([sound, playing](std::stop_token stop) {
    PlayOnDevice(BoxSoundSamples(sound, kRate), stop);
  });
#else
  (void)sound;
#endif
}

void SetBoxSoundEnabled(bool enabled) {
  g_enabled.store(enabled);
}

}  // namespace tavirel::widgets
