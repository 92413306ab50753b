// The load-progress pump: a long load reports progress to a host callback at most
// every 100 ms (or after more than 155 polls when the count step is 1 or more),
// keeps the network's receive queue drained, and notices Esc as an abort request.
// Main thread only.
#pragma once

constexpr int LOAD_PROGRESS_INTERVAL_MS = 100;
constexpr int LOAD_PROGRESS_POLLS = 155;

using load_progress_callback = void (*)(int count, int value_b, int value_a);

// With a callback: resets the counts, stores the step, calls it once with (0, 0, 0)
// and reports again no sooner than 100 ms on. With null: calls the installed one with
// (-1, 0, 0) and removes it. Both clear the abort latch and store the Esc check.
// Returns the poll count after the call.
int load_progress_set_callback(load_progress_callback callback, int count_step, bool esc_check);
// Counts the poll, drains the network's receive queue and reports when due. Returns
// the abort latch (set by Esc while the Esc check is on); false, doing nothing,
// while no callback is installed or while the callback itself runs.
bool load_progress_poll(int value_a, int value_b);

// The network layer installs its receive pump here at start-up (null removes it);
// every counted poll calls it.
using load_progress_net_pump = void (*)();
void load_progress_set_net_pump(load_progress_net_pump pump);
