#pragma once

// The prompt box's two short sounds, made in code and played once in the
// background. Without an audio device nothing is heard and nothing is said.

#include <cstdint>
#include <vector>

namespace tavirel::widgets {

enum class BoxSound { kNotification, kAlert };

// Returns at once; the sound plays on a worker of its own.
void PlayBoxSound(BoxSound sound);

// Tests switch the sounds off.
void SetBoxSoundEnabled(bool enabled);

// Mono 16-bit samples of `sound` at `rate` samples per second.
std::vector<std::int16_t> BoxSoundSamples(BoxSound sound, int rate);

}  // namespace tavirel::widgets
