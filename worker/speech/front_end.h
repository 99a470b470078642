// The PocketSphinx front end on its own, for what drives a decoder directly.
#pragma once
#include <cstddef>
#include <cstdint>

#include <pocketsphinx.h>

namespace orvy::worker {

// Runs `n` samples (16 kHz mono) through the front end of `ps` alone: its
// estimate of the noise follows that sound and carries over to the next
// utterance of the stream; nothing is searched. Never fails (a front end
// that refuses the sound is left as it was).
void note_noise(ps_decoder_t* ps, const int16_t* x, size_t n);

}  // namespace orvy::worker
