// The front end's 2D drawing (Part group: drawing): nothing without a renderer.
#include "qsdk/gr/gr.h"

void gr_draw_bitmap(int bitmap, int x, int y, gr_mode mode)
{
    (void)bitmap;
    (void)x;
    (void)y;
    (void)mode;
}
