// The pictures of a tile's state, drawn here (no image files, no theme): each state has a shape
// of its own, so that it is told apart without its colour.
#pragma once

#include <QPixmap>

namespace romwell::station {

enum class TileLook {
  DeviceMissing,  // a plug with a gap
  Waiting,        // three dots
  Loading,        // an arrow down into a tray
  Pass,           // a check mark in a circle
  Fail,           // a cross in a circle
  Stopped,        // a square
};

// The picture of `look`, `size` pixels square.
QPixmap tile_icon(TileLook look, int size);

// The background of a tile in `look`: a light tint, never the only sign of the state.
QColor tile_tint(TileLook look);

}  // namespace romwell::station
