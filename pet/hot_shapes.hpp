#pragma once
// The hot shapes the pet page publishes: boxes or inscribed ellipses, in the pet
// window's CSS pixels.
#include <vector>

#include "platform/host.hpp"

namespace kestrow {

// x, y, w, h and round: the same record the host cuts a window to.
using Rect = platform::Area;

struct HotState {
  std::vector<Rect> rects;  // in the order the page sent them
  bool ignoring = false;    // the pet window currently lets clicks through
};

}  // namespace kestrow
