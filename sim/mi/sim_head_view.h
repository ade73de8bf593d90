// Where the simulated lens looks: the pan-tilt head's angles from its home
// position, taken from the motor node's board file ("/dev/mi_moter") at a
// picture's seam time, and the projection of the wider world through the
// lens (a point θ off axis shows at W/2 + (W/2)·tan θ / tan(FOV/2)).
#pragma once

#include <cstdint>

namespace SimMi {

struct HeadView {
    double pan = 0;    // degrees from home; positive turns the view right
    double tilt = 0;   // degrees from home; positive turns the view up
    double lensH = 0;  // field angles of the lens in degrees
    double lensV = 0;
    bool AtHome() const { return pan == 0 && tilt == 0; }
};

// The head's view at seam time `timeUs`; the home view when the board has
// no head, or its node file lacks a sound geometry.
HeadView CurrentHeadView(int64_t timeUs);

// Maps world places, given as pixels of the picture the lens sees at home
// (any value, also outside the picture), to pixels of a picture of the
// given size seen through a turned head, and back.
class HeadLens {
public:
    HeadLens(const HeadView& view, int width, int height);

    // Picture column of world column `x`; far outside the picture when the
    // point is behind the lens.
    double ColumnOf(double x) const;
    double RowOf(double y) const;
    // World column seen at picture column `u` (continuous all around).
    double WorldColumnAt(double u) const;
    double WorldRowAt(double v) const;

private:
    double Project(double world, double half, double tanHalf, double turn) const;
    double Unproject(double pixel, double half, double tanHalf, double turn) const;

    double halfW_, halfH_;
    double tanH_, tanV_;
    double pan_, tilt_;  // radians
};

}  // namespace SimMi
