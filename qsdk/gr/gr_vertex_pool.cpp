// The scratch vertices of the effect drawing.
#include "qsdk/gr/gr_view.h"

gr_vertex gr_vertex_pool[GR_VERTEX_POOL_SIZE];
