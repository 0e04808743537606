#pragma once
// The hot shapes the pet page publishes: boxes or inscribed ellipses, in the pet
// window's CSS pixels.
#include <vector>

namespace kestrow {

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool round = false;
};

struct HotState {
  std::vector<Rect> rects;  // in the order the page sent them
  bool ignoring = false;    // the pet window currently lets clicks through
};

}  // namespace kestrow
