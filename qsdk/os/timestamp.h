// The engine's two millisecond clocks and the timestamps on them.
//
// The game clock stops while paused; the real-time clock never stops. Both wrap at
// TIMESTAMP_PERIOD milliseconds (298 hours), and every comparison treats a
// difference of more than half that period as lying on the other side of the wrap.
// The frame timer advances both once per frame. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t TIMESTAMP_PERIOD = 1072800000;
constexpr int32_t TIMESTAMP_HALF_PERIOD = TIMESTAMP_PERIOD / 2;

// Adds ms to the game clock (only while not paused) and to the real-time clock,
// each modulo the period.
void timestamp_advance_clocks(uint32_t ms);
void timestamp_hold_pause();
void timestamp_release_pause();
// The clocks now, 0 to TIMESTAMP_PERIOD - 1 (both start at 1).
int32_t timestamp_game_clock();
int32_t timestamp_realtime_clock();
// Sets both clocks (taken modulo the period) and clears the pause count: for tests.
void timestamp_set_clocks(int64_t game, int64_t realtime);

enum class timestamp_clock { game, realtime };

// A moment on one clock, or unset (-1). Plain value.
template <timestamp_clock Clock>
class basic_timestamp {
public:
    basic_timestamp() = default;
    void invalidate() { moment_ = -1; }
    // The moment now + ms, modulo the period (ms may be negative or larger than it).
    void set(int64_t ms);
    // set(low + a random count in [low, high]) from the platform's 15-bit generator;
    // high below low counts as high == low.
    void set_random(int32_t low, int32_t high);
    // False when unset; else whether the moment has come.
    bool elapsed() const;
    // Milliseconds until the moment (negative once it has passed); the period when unset.
    int32_t time_left() const;
    int32_t time_since() const { return -time_left(); }
    bool is_set() const { return moment_ >= 0; }
    int32_t moment() const { return moment_; }

    // Reads a signed 32-bit count of milliseconds left (version 0, default 0) and sets
    // the moment that far ahead; the count that an unset timestamp writes (the
    // period or more) reads back as unset. Any file type with the typed reads.
    template <typename File>
    void read(File* file)
    {
        int32_t left = file->read_i32(0, 0);
        if (left >= TIMESTAMP_PERIOD)
            invalidate();
        else
            set(left);
    }
    // Writes time_left() as a signed 32-bit count.
    template <typename File>
    int write(File* file) const
    {
        return file->write_i32(time_left());
    }

private:
    int32_t moment_ = -1;
};

using timestamp = basic_timestamp<timestamp_clock::game>;
using timestamp_realtime = basic_timestamp<timestamp_clock::realtime>;

extern template class basic_timestamp<timestamp_clock::game>;
extern template class basic_timestamp<timestamp_clock::realtime>;
