#pragma once
// The zoom window of "react_to_zoom": in seconds, or in percent of the recording's duration.

namespace voluk {

struct Zoom {
  double start = 0.0;
  double end = 0.0;
};

struct ZoomInfo {
  Zoom zoom;
  bool in_percentage = false;
};

}  // namespace voluk
