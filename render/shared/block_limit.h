// The largest block velmo-render asks the module to render, which --block accepts and the
// module runner checks its preparation against.
#pragma once

#include <cstdint>

constexpr int32_t kMaxBlock = 1 << 20;  // frames per block call; larger blocks make no sense
