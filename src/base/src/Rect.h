// A rectangle of grid cells: left and top inclusive, right and bottom
// exclusive.
#pragma once

namespace Base {

struct Rect {
    int left;
    int top;
    int right;
    int bottom;
};

}  // namespace Base
