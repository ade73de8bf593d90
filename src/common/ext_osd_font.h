// Overlay font metrics: the built-in overlay fonts come in eight cell sizes
// (16, 32, 48, 56, 60, 64, 68 and 74 pixel rows); these pick the size for a
// picture width and give a size's character advance, so that callers can
// size their text canvases before drawing.
#pragma once

// The font size for a picture `width` pixels wide: 16 up to 800, 32 up to
// 1440, 48 up to 1920, 56 up to 2048, 60 up to 2304, 64 up to 2560, else
// 74. Size 68 exists in the tables but no width selects it.
int ExtOsd_GetFontSize(int width);

// The character advance in pixels of a font size; a size without a font
// gets the advance of the largest font (48), the widest cell there is.
int ExtOsd_GetCharWidth(int fontSize);
