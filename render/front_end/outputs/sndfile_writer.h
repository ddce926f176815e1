// FLAC and AIFF outputs, encoded by libsndfile from the codes the encodings' conversions make,
// so PCM rounds and clips as the WAV path does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "formats/containers.h"
#include "outputs/outputs.h"

std::unique_ptr<output_writer> make_flac_writer(const output_format& format, std::FILE* file,
                                                bool behind, std::optional<int64_t> frames,
                                                double rate, const bool (&connected)[kInlets]);
std::unique_ptr<output_writer> make_aiff_writer(const output_format& format, std::FILE* file,
                                                bool behind, std::optional<int64_t> frames,
                                                double rate, const bool (&connected)[kInlets]);
// FLAC counts 36 bits of frames; AIFF's chunk sizes are 32 bits, of which its header takes
// at most a kilobyte here.
int64_t flac_max_frames(const sample_encoding& e);
int64_t aiff_max_frames(const sample_encoding& e);
// The rates the encoders take: FLAC's highest, and libsndfile's int for others.
uint32_t flac_max_rate(const sample_encoding& e);
uint32_t sndfile_max_rate(const sample_encoding& e);
