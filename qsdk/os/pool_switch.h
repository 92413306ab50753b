// The process-wide overflow switch of the engine's fixed record pools (the level
// geometry's pools and the qmesh handle pool). While it is clear, an exhausted pool
// refuses; while it is set, a pool may take further records from the heap.
#pragma once

// Clear at start.
bool os_pool_overflow_allowed();
// Sets or clears the switch; answers the former value.
bool os_pool_set_overflow_allowed(bool allowed);
