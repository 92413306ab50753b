// The front end's bitmap drawing entry point: the whole bitmap at its own size, through
// the 2D calls (gr_2d.cpp), which draw nothing without a renderer.
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"

void gr_draw_bitmap(int bitmap, int x, int y, gr_mode mode)
{
    gr_draw_bitmap_whole(bitmap, x, y, mode);
}
