// The load-progress pump.
#include "qsdk/os/load_progress.h"

#include "qsdk/os/key.h"
#include "qsdk/os/os.h"

#include <cstdint>

namespace {

load_progress_callback callback = nullptr;
load_progress_net_pump net_pump = nullptr;
// A step below 1 switches off the poll-count trigger, leaving only the time limit.
int count_step = 0;
bool esc_check = false;
bool abort_latch = false;
// Milliseconds of the next timed report. Being 64 bits wide, it keeps -1 (no callback) apart from
// every 32-bit timer value.
int64_t next_report = -1;
int poll_count = 0;
int count_at_report = 0;
int nesting = 0;

void call(int count, int value_b, int value_a)
{
    nesting++;
    callback(count, value_b, value_a);
    nesting--;
}

} // namespace

int load_progress_set_callback(load_progress_callback new_callback, int step, bool check_esc)
{
    if (new_callback) {
        poll_count = 0;
        count_at_report = 0;
        count_step = step;
        next_report = static_cast<int64_t>(timer_get_time(1000)) + LOAD_PROGRESS_INTERVAL_MS;
        callback = new_callback;
        call(0, 0, 0);
    } else {
        if (callback)
            call(-1, 0, 0);
        next_report = -1;
        callback = nullptr;
    }
    abort_latch = false;
    esc_check = check_esc;
    return poll_count;
}

bool load_progress_poll(int value_a, int value_b)
{
    if (nesting != 0 || next_report == -1 || !callback)
        return false;
    poll_count++;
    int64_t now = timer_get_time(1000);
    if (net_pump)
        net_pump();
    // With a step of 1 and the last report at poll 10, poll 165 still waits and poll 166 reports,
    // even inside the 100 ms.
    if (now <= next_report && (poll_count <= count_at_report + LOAD_PROGRESS_POLLS || count_step < 1))
        return abort_latch;
    if (esc_check) {
        // Empties the whole key queue, so other keys pressed during the load are discarded along
        // with Esc.
        while (key_checkch())
            if (key_next_pressed() == KEY_ESC)
                abort_latch = true;
    }
    count_at_report = poll_count;
    call(poll_count, value_b, value_a);
    // Counted from the time read before the callback ran, so a slow callback uses up part of its
    // own interval.
    next_report = now + LOAD_PROGRESS_INTERVAL_MS;
    return abort_latch;
}

void load_progress_set_net_pump(load_progress_net_pump pump)
{
    net_pump = pump;
}
