// The full scale of libsndfile's integer sample formats, for the tests that take the library as
// the WAV reader's oracle: integers are read unscaled and divided by it, one exact division by a
// power of two, so no scaling factor of the library's enters a comparison.
#pragma once

#include <sndfile.h>

// 0.0 for the float formats and for any format that is not integer PCM.
inline double sndfile_full_scale(int subformat) {
  switch (subformat) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      return 128.0;
    case SF_FORMAT_PCM_16:
      return 32768.0;
    case SF_FORMAT_PCM_24:
      return 8388608.0;
    case SF_FORMAT_PCM_32:
      return 2147483648.0;
    default:
      return 0.0;
  }
}
