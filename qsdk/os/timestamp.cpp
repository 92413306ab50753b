// The engine's millisecond clocks and timestamps.
#include "qsdk/os/timestamp.h"

#include "platform/win32/win32.h"

namespace {

// Both clocks stay wrapped into [0, TIMESTAMP_PERIOD), which time_left relies on to subtract
// without overflow.
int32_t game_clock = 1;
int32_t realtime_clock = 1;
// A count, not a flag: the game clock moves only at exactly zero, so nested holds each need their
// own release.
int32_t pause_count = 0;

int32_t wrap(int64_t t)
{
    // The remainder takes the sign of t, so a negative one needs a period added: -5 becomes
    // 1072799995.
    int64_t r = t % TIMESTAMP_PERIOD;
    return static_cast<int32_t>(r < 0 ? r + TIMESTAMP_PERIOD : r);
}

template <timestamp_clock Clock>
int32_t clock_now()
{
    return Clock == timestamp_clock::game ? game_clock : realtime_clock;
}

} // namespace

void timestamp_advance_clocks(uint32_t ms)
{
    if (pause_count == 0)
        game_clock = wrap(static_cast<int64_t>(game_clock) + ms);
    realtime_clock = wrap(static_cast<int64_t>(realtime_clock) + ms);
}

void timestamp_hold_pause()
{
    pause_count++;
}

void timestamp_release_pause()
{
    pause_count--;
}

int32_t timestamp_game_clock()
{
    return game_clock;
}

int32_t timestamp_realtime_clock()
{
    return realtime_clock;
}

void timestamp_set_clocks(int64_t game, int64_t realtime)
{
    game_clock = wrap(game);
    realtime_clock = wrap(realtime);
    pause_count = 0;
}

template <timestamp_clock Clock>
void basic_timestamp<Clock>::set(int64_t ms)
{
    moment_ = wrap(clock_now<Clock>() + ms);
}

template <timestamp_clock Clock>
void basic_timestamp<Clock>::set_random(int32_t low, int32_t high)
{
    // Both ends are included: low 10 and high 20 give a span of 11. A span forced up to 1 makes
    // the remainder 0, so the offset is exactly low.
    int64_t span = static_cast<int64_t>(high) - low + 1;
    if (span < 1)
        span = 1;
    set(low + win32_rand() % span);
}

template <timestamp_clock Clock>
bool basic_timestamp<Clock>::elapsed() const
{
    if (moment_ < 0)
        return false;
    int32_t now = clock_now<Clock>();
    if (moment_ <= now)
        return now - moment_ <= TIMESTAMP_HALF_PERIOD;
    // With the moment at 1072799990 and the clock at 5, the difference of 1072799985 exceeds half
    // the period, so the moment counts as passed.
    return moment_ - now > TIMESTAMP_HALF_PERIOD;  // before now, across the wrap
}

template <timestamp_clock Clock>
int32_t basic_timestamp<Clock>::time_left() const
{
    if (moment_ < 0)
        return TIMESTAMP_PERIOD;
    int32_t now = clock_now<Clock>();
    int32_t d = moment_ - now;  // both in [0, period): no overflow
    // The moment lies ahead, across the wrap: moment 5 at clock 1072799990 gives -1072799985 +
    // TIMESTAMP_PERIOD = 15 ms left. The next case mirrors it and gives -15 for the two values
    // swapped.
    if (moment_ <= now && now - moment_ > TIMESTAMP_HALF_PERIOD)
        return d + TIMESTAMP_PERIOD;
    if (moment_ > now && d > TIMESTAMP_HALF_PERIOD)
        return d - TIMESTAMP_PERIOD;
    return d;
}

template class basic_timestamp<timestamp_clock::game>;
template class basic_timestamp<timestamp_clock::realtime>;
