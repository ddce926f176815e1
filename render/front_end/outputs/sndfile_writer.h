// FLAC and AIFF outputs, encoded by libsndfile from the codes the encodings' conversions make,
// so PCM rounds and clips as the WAV path does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "formats/containers.h"
#include "outputs/outputs.h"

writer_fn make_flac_writer, make_aiff_writer;
// FLAC counts 36 bits of frames; AIFF's chunk sizes are 32 bits, of which its header takes at
// most a kilobyte here.
frame_limit_fn flac_max_frames, aiff_max_frames;
// The rates the encoders take: FLAC's highest, and libsndfile's int for others.
rate_limit_fn flac_max_rate, sndfile_max_rate;
