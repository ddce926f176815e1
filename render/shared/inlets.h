// The object's inlets, as every part of velmo-render counts them: 0 the phase, 1 Point 1,
// 2 Point 2.
#pragma once

constexpr int kInlets = 3;
