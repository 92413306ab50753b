// Motions: the table of 800 shared slots and the ".tha" file, read whole and
// sampled in place. Every offset and count of a file is checked once when it is
// loaded, so the samplers read only bytes inside the data.
#include "qsdk/ca/character.h"

#include "qsdk/console/console.h"
#include "qsdk/math/math_util.h"
#include "qsdk/os/byte_order.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// An empty name marks a free slot. A named slot may still have null data, which get_data then
// tries to load.
motion motions[MOTION_MAX];
// Slots [0, motions_seen) have been handed out since the start; the others are still
// all zero (no name), so the loops over names pass them by and never touch their
// pages.
int motions_seen = 0;

// Raises the mark to cover this slot. The mark never goes down, so released slots stay inside the
// range that the loops search. `m` must point into `motions`.
motion* seen(motion* m)
{
    int index = static_cast<int>(m - motions);
    if (index >= motions_seen)
        motions_seen = index + 1;
    return m;
}

// Header words.
constexpr size_t W_VERSION = 4;
constexpr size_t W_START = 16;
constexpr size_t W_END = 20;
constexpr size_t W_MORPH_VERTICES = 28;
constexpr size_t W_MORPH_KEYS = 32;
constexpr size_t W_RAMP_IN = 36;
constexpr size_t W_RAMP_OUT = 40;
constexpr size_t W_ROOT_ROTATION = 44;
constexpr size_t W_ROOT_TRANSLATION = 60;
constexpr size_t W_MORPH_INDICES = 72;
constexpr size_t W_MORPH_DATA = 76;
// Start of a table of 32-bit offsets, one for each bone: the word for bone 3 is at 80 + 4 x 3 =
// 92.
constexpr size_t W_TRACKS = 80;

constexpr float EASE_SCALE = 0.007874016f;      // 1/127
constexpr float BYTE_SCALE = 0.003921569f;      // 1/255
// This comes to 1/4800, so 4800 ticks of motion time make one second.
constexpr float TICKS_TO_SECONDS = 0.00625f * (1.0f / 30.0f);

int32_t get_i32(const uint8_t* p)
{
    return static_cast<int32_t>(le_get_u32(p));
}

// The sign matters to check_layout: a stored count of 0xFFFF reads as -1 and ends the list of
// tracks.
int16_t get_i16(const uint8_t* p)
{
    return static_cast<int16_t>(le_get_u16(p));
}

vector get_vec(const uint8_t* p)
{
    return { le_get_f32(p), le_get_f32(p + 4), le_get_f32(p + 8) };
}

// True when [offset, offset + length) lies within size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
    // Written with a subtraction so that offset + length can't wrap. For offset 100, length 20 and
    // size 110, it compares 20 with 10 and fails.
    return offset <= size && length <= size - offset;
}

// Compares two motion names cut at their last dot, without regard to case.
bool same_motion_name(const char* a, const char* b)
{
    // "Walk.tha" and "walk" match, but "a.b.tha" and "a.b" don't: they are cut to "a.b" and "a".
    // Just the letters A to Z are folded.
    const char* da = std::strrchr(a, '.');
    const char* db = std::strrchr(b, '.');
    size_t na = da ? static_cast<size_t>(da - a) : std::strlen(a);
    size_t nb = db ? static_cast<size_t>(db - b) : std::strlen(b);
    if (na != nb)
        return false;
    for (size_t i = 0; i < na; i++) {
        char ca = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char cb = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (ca != cb)
            return false;
    }
    return true;
}

// Neither frees the data nor clears the name. The caller frees an owned block first, since the
// pointer is lost here, and empties the name itself to give the slot up.
void reset_slot(motion* m)
{
    std::memset(m->tags, 0, sizeof(m->tags));
    m->size = 0;
    m->owns_data = 0;
    m->references = 0;
    m->uses = 0;
    m->data = nullptr;
    m->num_tracks = 0;
    m->morph_vertex_limit = 0;
    m->keys_in_order = 0;
}

// What check_layout learns about a file. motion_take_block copies it into the motion, and the
// samplers rely on it instead of checking again.
struct checked_layout {
    int num_tracks;
    uint32_t morph_vertex_limit;
    bool keys_in_order;
};

// True when the times of `count` keys, each `stride` bytes, never decrease.
bool times_in_order(const uint8_t* keys, int count, size_t stride)
{
    // Starting at the second key makes an empty or single-key list count as ordered. Equal
    // neighbouring times pass too.
    for (int i = 1; i < count; i++) {
        if (get_i32(keys + stride * static_cast<size_t>(i)) < get_i32(keys + stride * static_cast<size_t>(i - 1)))
            return false;
    }
    return true;
}

// Checks a whole file. The header must be there; the morph tables, when the
// motion has a morph, must lie inside the data; tracks count from bone 0 while
// their offset word and their whole track lie inside the data.
bool check_layout(const uint8_t* d, uint32_t size, checked_layout* out)
{
    // This has to come before any header word is read.
    if (size < MOTION_HEADER_SIZE)
        return false;
    out->num_tracks = 0;
    out->morph_vertex_limit = 0;
    out->keys_in_order = true;
    // A count of zero or less means no morph, and the tables are then left unchecked. has_morph
    // and apply_morph use the same test, so they never reach unchecked tables.
    int32_t vertices = get_i32(d + W_MORPH_VERTICES);
    if (vertices > 0) {
        int32_t keys = get_i32(d + W_MORPH_KEYS);
        // apply_morph reads key number keys - 1, so a morph without keys can't be accepted.
        if (keys < 1)
            return false;
        uint64_t v = static_cast<uint64_t>(vertices);
        uint64_t k = static_cast<uint64_t>(keys);
        uint32_t indices = le_get_u32(d + W_MORPH_INDICES);
        uint32_t morph = le_get_u32(d + W_MORPH_DATA);
        if (!inside(indices, 2 * v, size))
            return false;
        // The keyed form holds k times of 4 bytes, two corner vectors of 12 bytes each, then 3
        // bytes per vertex and key. The older form holds a full 12-byte vector per vertex and key.
        // For 2 keys and 10 vertices that is 8 + 24 + 60 = 92 bytes against 240.
        uint64_t length = le_get_u32(d + W_VERSION) >= MOTION_KEYED_MORPH_VERSION ? 4 * k + 24 + 3 * k * v : 12 * k * v;
        if (!inside(morph, length, size))
            return false;
        // One more than the highest vertex written: targets 0, 7 and 3 give 8. fits() compares it
        // with a mesh's vertex count.
        uint32_t limit = 0;
        for (uint64_t j = 0; j < v; j++) {
            uint32_t target = le_get_u16(d + indices + 2 * j);
            if (target + 1 > limit)
                limit = target + 1;
        }
        out->morph_vertex_limit = limit;
    }
    // A bad track ends the count but doesn't reject the file. The bones before it stay usable, and
    // those after it are dropped even if their data is good, because num_tracks describes an
    // unbroken run from bone 0.
    for (int i = 0; i < MOTION_MAX_TRACKS; i++) {
        uint64_t at = W_TRACKS + 4 * static_cast<uint64_t>(i);
        if (!inside(at, 4, size))
            break;
        uint32_t track = le_get_u32(d + at);
        if (!inside(track, MOTION_TRACK_HEAD_SIZE, size))
            break;
        // A track's head has its weight at byte 0, the number of rotation keys at byte 4 and of
        // position keys at byte 6. Negative counts must stop here, before the casts below turn
        // them into huge sizes.
        int16_t rotations = get_i16(d + track + 4);
        int16_t positions = get_i16(d + track + 6);
        if (rotations < 0 || positions < 0)
            break;
        uint64_t keys = MOTION_ROTATION_KEY_SIZE * static_cast<uint64_t>(rotations) +
                        MOTION_POSITION_KEY_SIZE * static_cast<uint64_t>(positions);
        // The head was found to lie inside the data above, so this start can't be past the end.
        if (!inside(track + MOTION_TRACK_HEAD_SIZE, keys, size))
            break;
        const uint8_t* first = d + track + MOTION_TRACK_HEAD_SIZE;
        // One flag covers the whole file, so a single track out of order turns the hints off for
        // every bone. The file is still accepted. The times of morph keys aren't looked at.
        if (!times_in_order(first, rotations, MOTION_ROTATION_KEY_SIZE) ||
            !times_in_order(first + MOTION_ROTATION_KEY_SIZE * static_cast<size_t>(rotations), positions,
                            MOTION_POSITION_KEY_SIZE))
            out->keys_in_order = false;
        out->num_tracks = i + 1;
    }
    return true;
}

// The track of a bone, or null for a bone the file has no checked track for.
const uint8_t* track_of(motion* m, int bone)
{
    // get_data may load the file and so set num_tracks; the bone must be compared with it after
    // this call, not before.
    const uint8_t* d = m->get_data();
    if (!d || bone < 0 || bone >= m->num_tracks)
        return nullptr;
    return d + le_get_u32(d + W_TRACKS + 4 * static_cast<size_t>(bone));
}

// Key i of a track's keys (times) at `keys`, each `stride` bytes: the first key
// whose time exceeds `time`, for a time strictly between the first and last key.
int first_key_after(const uint8_t* keys, int count, size_t stride, int32_t time)
{
    // keys are in increasing time; a binary search finds the first one after `time`
    int lo = 1, hi = count - 1;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (get_i32(keys + stride * static_cast<size_t>(mid)) > time)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// first_key_after, trying `*hint` and the key after it first. When the key times
// never decrease, the key whose time exceeds `time` while the one before it does
// not is the only such key, which the search would find too; keys out of order (a
// malformed file) always take the search, whose answer then depends on its steps.
int key_after(const uint8_t* keys, int count, size_t stride, int32_t time, bool in_order, uint16_t* hint)
{
    if (in_order && hint) {
        int i = *hint;
        // A zeroed hint fails i >= 1 and goes to the search. A hint too large for this track, or
        // one already past `time`, does the same.
        if (i >= 1 && i < count && get_i32(keys + stride * static_cast<size_t>(i - 1)) <= time) {
            // time mostly moves on by less than a key a frame
            for (int step = 0; step < 2 && i < count; step++, i++) {
                // On the second step the key before needs no test of its own, since the first step
                // has just shown that its time isn't after `time`.
                if (get_i32(keys + stride * static_cast<size_t>(i)) > time) {
                    *hint = static_cast<uint16_t>(i);
                    return i;
                }
            }
        }
    }
    int i = first_key_after(keys, count, stride, time);
    // The index fits in 16 bits because the key counts of a track are themselves read from signed
    // 16-bit values.
    if (hint)
        *hint = static_cast<uint16_t>(i);
    return i;
}

// compressed_quaternion_slerp(k0, k1, t) for the rotation keys before and after
// `key`. While the pair stays the same, the angle between them and its inverse sine
// come from the hint instead of being computed again; everything else is the same
// operations on the same values, and the cases without that angle (keys nearly
// equal or opposite, t outside 0..1) go to compressed_quaternion_slerp itself.
compressed_quaternion slerp_keys(const compressed_quaternion& a, const compressed_quaternion& b, float t, int key,
                                 motion_track_hint* hint)
{
    // The hint is matched by key number alone, so keep one hint per bone and motion; the same
    // number in another track would pick up the wrong angle. `key` is at least 1, so a hint whose
    // angle_key is 0 never matches.
    compressed_quaternion out;
    if (hint && t >= 0.0f && t <= 1.0f) {
        compressed_quaternion q = b;
        // A quaternion and its negative are the same rotation. When the sum is no longer than the
        // difference, the two keys point away from each other, and negating b gives the shorter
        // way round.
        compressed_quaternion sum = a + b, difference = a - b;
        if (compressed_quaternion_dot(sum, sum) <= compressed_quaternion_dot(difference, difference))
            q = -b;
        float c = compressed_quaternion_dot(a, q);
        // Near 1 or -1 the sine of the angle goes to zero and its inverse can't be used, so such
        // pairs leave this branch.
        if (1.0f + c > 1e-6f && 1.0f - c > 1e-6f) {
            if (hint->angle_key != key) {
                hint->angle = std::acos(c);
                hint->inverse_sine = 1.0f / std::sin(hint->angle);
                hint->angle_key = static_cast<uint16_t>(key);
            }
            // The two weights of a slerp: t = 0 gives 1 and 0, t = 1 gives 0 and 1. The angle
            // depends on the pair of keys and not on t, which is why it can be kept between calls.
            float s0 = std::sin((1.0f - t) * hint->angle) * hint->inverse_sine;
            float s1 = std::sin(t * hint->angle) * hint->inverse_sine;
            auto cut = [](float v) { return static_cast<int16_t>(math_float_to_int_checked(v, INT16_MIN, INT16_MAX)); };
            out = { cut(s0 * a.x + s1 * q.x), cut(s0 * a.y + s1 * q.y), cut(s0 * a.z + s1 * q.z),
                    cut(s0 * a.w + s1 * q.w) };
            if (out.w == 0)
                out.w = 1;
            return out;
        }
    }
    compressed_quaternion_slerp(&out, a, b, t);
    return out;
}

// A rotation key has its time at byte 0 and four 16-bit components from byte 4. The easing bytes
// at 12 and 13 are read by rotation_at.
compressed_quaternion rotation_key(const uint8_t* key)
{
    return { get_i16(key + 4), get_i16(key + 6), get_i16(key + 8), get_i16(key + 10) };
}

} // namespace

// Bends a linear fraction so that it speeds up over the first `a`, runs evenly, and slows down
// over the last `b`. With a = b = 0.25, v is 0.667: t = 0.25 gives 0.167, t = 0.5 gives 0.5 and t
// = 0.75 gives 0.833, and the neighbouring pieces agree where they meet.
float motion_ease(float t, float a, float b)
{
    if (t == 0.0f || t == 1.0f || a + b == 0.0f)
        return t;
    // Scaled back to a sum of 1 so that the two ramps can't overlap: 1 and 0.5 become 0.667 and
    // 0.333, with no even part between them.
    if (a + b > 1.0f) {
        float sum = a + b;
        a /= sum;
        b /= sum;
    }
    float v = 1.0f / (2.0f - a - b);
    // With a = 0 a fraction in 0..1 never enters this branch, so the division by a isn't reached.
    // In the same way b = 0 keeps t below 1 out of the last line.
    if (t < a)
        return v / a * t * t;
    if (t < 1.0f - b)
        return v * (2.0f * t - a);
    return 1.0f - v / b * (1.0f - t) * (1.0f - t);
}

// Asking for a slot also marks it as seen, so a name the caller puts there will be found by the
// loops.
motion* motion_slot(int index)
{
    return index >= 0 && index < MOTION_MAX ? seen(&motions[index]) : nullptr;
}

// A name that doesn't fit is refused and not cut short, since a cut name could match another
// motion. Null also comes back when every slot is taken.
motion* motion_find_or_alloc(const char* name)
{
    if (!name || std::strlen(name) >= static_cast<size_t>(MOTION_NAME_SIZE))
        return nullptr;
    for (int i = 0; i < motions_seen; i++) {
        if (motions[i].name[0] && same_motion_name(motions[i].name, name))
            return &motions[i];
    }
    // Takes the lowest free slot, which may be a released one. reset_slot clears what it held
    // before the new name goes in.
    for (motion& m : motions) {
        if (!m.name[0]) {
            reset_slot(seen(&m));
            std::snprintf(m.name, sizeof(m.name), "%s", name);
            return &m;
        }
    }
    return nullptr;
}

// Just this function counts a reference; motion_find_or_alloc leaves the count alone.
motion* motion_get(const char* name)
{
    motion* m = motion_find_or_alloc(name);
    if (m)
        m->references++;
    return m;
}

// Owned blocks are freed with delete[], so a block given to motion_set_data must come from here or
// from a matching new[].
uint8_t* motion_alloc_data(uint32_t size)
{
    return new uint8_t[size > 0 ? size : 1];
}

// Takes a block that holds the whole file; false (nothing kept) when it does not
// hold a motion.
static bool motion_take_block(motion* m, uint8_t* block, uint32_t size, bool owns)
{
    // Checked into a local first, so a failure leaves the motion untouched and the block still the
    // caller's to free.
    checked_layout layout;
    if (!check_layout(block, size, &layout))
        return false;
    m->data = block;
    m->size = size;
    m->owns_data = owns ? 1 : 0;
    m->num_tracks = layout.num_tracks;
    m->morph_vertex_limit = layout.morph_vertex_limit;
    m->keys_in_order = layout.keys_in_order ? 1 : 0;
    return true;
}

// Returns the size of the file. It also returns 0 when the motion already has data, so 0 alone
// doesn't mean that the file couldn't be read.
uint32_t motion_load(motion* m, uint8_t* buffer, uint32_t buffer_size)
{
    if (!m || m->data)
        return 0;
    // The 8 extra bytes leave room for ".tha" and its terminator after the longest name a slot can
    // hold.
    char file_name[MOTION_NAME_SIZE + 8];
    std::snprintf(file_name, sizeof(file_name), "%s", m->name);
    // The cut is at the first dot here, unlike in same_motion_name: "walk.v2.x" opens "walk.tha".
    if (char* dot = std::strchr(file_name, '.'))
        *dot = 0;
    std::strcat(file_name, ".tha");

    file_object file;
    int size = -1;
    if (file.open(file_name, FILE_MODE_READ, FILE_ALL_PATHS) == 0)
        size = file.size();
    bool ok = size >= 0;
    uint8_t* block = nullptr;
    // The caller's buffer is used just when the whole file fits in it. The motion then points into
    // that buffer, which must outlive it. Otherwise a new block is allocated and owned.
    bool owns = !(buffer && size >= 0 && static_cast<uint32_t>(size) <= buffer_size);
    if (ok) {
        block = owns ? motion_alloc_data(static_cast<uint32_t>(size)) : buffer;
        ok = file.read(block, size) == size;
    }
    // Closed before the data is taken, because a failed close counts as a failed load.
    if (file.is_open() && file.close() != 0)
        ok = false;
    if (ok)
        ok = motion_take_block(m, block, static_cast<uint32_t>(size), owns);
    // When the open failed, the block is still null and delete[] does nothing. A buffer that came
    // from the caller is never freed here.
    if (!ok) {
        if (owns)
            delete[] block;
        log_printf("motion", "Unable to load %s as an animation file.  File probably doesn't exist.", file_name);
        return 0;
    }
    return m->size;
}

// The block belongs to this function from the call on: it is freed on every failure, including a
// name that already has data. After a failure the slot can stay named but empty, and get_data will
// then look for a file of that name.
motion* motion_set_data(const char* name, uint8_t* block, uint32_t size)
{
    motion* m = motion_find_or_alloc(name);
    if (!m || m->data || !block || !motion_take_block(m, block, size, true)) {
        delete[] block;
        return nullptr;
    }
    return m;
}

// The count of references isn't consulted, so the caller decides when the last user is gone. With
// `free` false nothing happens at all.
void motion_release(motion* m, bool free)
{
    if (!m || !free)
        return;
    if (m->owns_data)
        delete[] m->data;
    reset_slot(m);
    m->name[0] = 0;
}

// Frees no data. motion_free_all_data passes by slots without a name, so it has to run before
// this.
void motion_clear_names()
{
    for (int i = 0; i < motions_seen; i++)
        motions[i].name[0] = 0;
}

void motion_free_all_data()
{
    for (int i = 0; i < motions_seen; i++) {
        motion& m = motions[i];
        // Motions that point into a caller's buffer are left as they are, with name and data.
        if (m.name[0] && m.data && m.owns_data) {
            delete[] m.data;
            reset_slot(&m);
            m.name[0] = 0;
        }
    }
}

// Loads on first use. A failed load leaves data null, so each later call tries the file again.
const uint8_t* motion::get_data()
{
    if (!data)
        motion_load(this);
    return data;
}

// Tells whether every bone has a track and every morph target is inside the mesh. It doesn't load,
// so a motion without data doesn't fit. Without a morph the limit is 0 and any vertex count will
// do.
bool motion::fits(int num_bones, int num_vertices) const
{
    return data && num_bones <= num_tracks && morph_vertex_limit <= static_cast<uint32_t>(num_vertices < 0 ? 0 : num_vertices);
}

int32_t motion::get_start()
{
    const uint8_t* d = get_data();
    return d ? get_i32(d + W_START) : 0;
}

int32_t motion::get_end()
{
    const uint8_t* d = get_data();
    return d ? get_i32(d + W_END) : 0;
}

bool motion::has_morph()
{
    const uint8_t* d = get_data();
    return d && get_i32(d + W_MORPH_VERTICES) > 0;
}

float motion::weight_at(int bone, int32_t time, bool raw)
{
    const uint8_t* track = track_of(this, bone);
    if (!track)
        return 0.0f;
    float w = le_get_f32(track);
    // Written as a negation so that a weight that isn't a number also counts as zero.
    if (!(w >= MOTION_MIN_WEIGHT))
        return 0.0f;
    if (raw)
        return w;
    // The member can be read directly: track_of found a track, so the data is loaded.
    const uint8_t* d = data;
    // in 64 bits: the header's words may be anything
    int64_t t = static_cast<int64_t>(time) - get_i32(d + W_START);
    int64_t length = static_cast<int64_t>(get_i32(d + W_END)) - get_i32(d + W_START);
    int64_t ramp_in = get_i32(d + W_RAMP_IN);
    int64_t ramp_out = get_i32(d + W_RAMP_OUT);
    float v;
    // For a length of 1000, ramps of 100 and 200 and a weight of 1, t = 50 gives 50/100 = 0.5 and
    // t = 900 gives 100/200 = 0.5. The order of the tests also keeps the divisors above zero: t <
    // ramp_in with t >= 0 needs a positive ramp_in, and the last case needs a positive ramp_out.
    if (t < 0 || t > length)
        v = 0.0f;
    else if (t < ramp_in)
        v = static_cast<float>(t) / static_cast<float>(ramp_in) * w;
    else if (t <= length - ramp_out)
        return w;
    else
        v = static_cast<float>(length - t) / static_cast<float>(ramp_out) * w;
    return v < w ? v : w;
}

quaternion motion::rotation_at(int bone, int32_t time)
{
    return rotation_at(bone, time, nullptr);
}

quaternion motion::rotation_at(int bone, int32_t time, motion_track_hint* hint)
{
    const uint8_t* track = track_of(this, bone);
    int count = track ? get_i16(track + 4) : 0;
    if (count <= 0)
        return identity_quaternion;
    const uint8_t* keys = track + MOTION_TRACK_HEAD_SIZE;
    const uint8_t* last = keys + MOTION_ROTATION_KEY_SIZE * static_cast<size_t>(count - 1);
    // Times outside the keys hold the first or last one. These two returns also give key_after the
    // time strictly between them that it needs, and a single key never gets further.
    if (time <= get_i32(keys))
        return quaternion().set_from_compressed(rotation_key(keys));
    if (time >= get_i32(last))
        return quaternion().set_from_compressed(rotation_key(last));
    int i = key_after(keys, count, MOTION_ROTATION_KEY_SIZE, time, keys_in_order, hint ? &hint->rotation_key : nullptr);
    const uint8_t* k0 = keys + MOTION_ROTATION_KEY_SIZE * static_cast<size_t>(i - 1);
    const uint8_t* k1 = k0 + MOTION_ROTATION_KEY_SIZE;
    int32_t t0 = get_i32(k0);
    int32_t t1 = get_i32(k1);
    float s = math_key_fraction(time, t0, t1);
    // The interval uses the outgoing ease of its first key, byte 13, and the incoming ease of its
    // second, byte 12. They are signed bytes over 127, so 127 is a full ease and 64 is about
    // 0.504.
    float ease_out = static_cast<float>(static_cast<int8_t>(k0[13])) * EASE_SCALE;
    float ease_in = static_cast<float>(static_cast<int8_t>(k1[12])) * EASE_SCALE;
    s = motion_ease(s, ease_out, ease_in);
    return quaternion().set_from_compressed(slerp_keys(rotation_key(k0), rotation_key(k1), s, i, hint));
}

vector motion::position_at(int bone, int32_t time)
{
    return position_at(bone, time, nullptr);
}

vector motion::position_at(int bone, int32_t time, motion_track_hint* hint)
{
    const uint8_t* track = track_of(this, bone);
    int rotations = track ? get_i16(track + 4) : 0;
    int count = track ? get_i16(track + 6) : 0;
    if (count <= 0)
        return zero_vector;
    // The position keys start right after the last rotation key, so the rotation count is needed
    // even though no rotation is read.
    const uint8_t* keys =
        track + MOTION_TRACK_HEAD_SIZE + MOTION_ROTATION_KEY_SIZE * static_cast<size_t>(rotations);
    const uint8_t* last = keys + MOTION_POSITION_KEY_SIZE * static_cast<size_t>(count - 1);
    if (time <= get_i32(keys))
        return get_vec(keys + 4);
    if (time >= get_i32(last))
        return get_vec(last + 4);
    int i = key_after(keys, count, MOTION_POSITION_KEY_SIZE, time, keys_in_order, hint ? &hint->position_key : nullptr);
    const uint8_t* k0 = keys + MOTION_POSITION_KEY_SIZE * static_cast<size_t>(i - 1);
    const uint8_t* k1 = k0 + MOTION_POSITION_KEY_SIZE;
    int32_t t0 = get_i32(k0);
    int32_t t1 = get_i32(k1);
    float s = math_key_fraction(time, t0, t1);
    float u = 1.0f - s;
    vector p0 = get_vec(k0 + 4);
    vector out0 = get_vec(k0 + 28);
    vector in1 = get_vec(k1 + 16);
    vector p1 = get_vec(k1 + 4);
    // A cubic Bezier curve from p0 to p1. The weights add up to 1 (at s = 0.5 they are 0.125,
    // 0.375, 0.375 and 0.125), so the control points at bytes 28 and 16 are positions like the
    // keys themselves, not offsets from them.
    return p0 * (u * u * u) + out0 * (3.0f * s * u * u) + in1 * (3.0f * s * s * u) + p1 * (s * s * s);
}

// Morphed vertices are overwritten with positions from the file, not added to; the others keep
// what the caller put there. For that reason, this must run before any step that builds on these
// positions.
void motion::apply_morph(vector* positions, int count, int32_t time, const int16_t* remap, int remap_count)
{
    const uint8_t* d = get_data();
    if (!d || !positions)
        return;
    int32_t num_vertices = get_i32(d + W_MORPH_VERTICES);
    if (num_vertices <= 0)
        return;
    int32_t keys = get_i32(d + W_MORPH_KEYS);
    const uint8_t* indices = d + le_get_u32(d + W_MORPH_INDICES);
    const uint8_t* morph = d + le_get_u32(d + W_MORPH_DATA);
    size_t v = static_cast<size_t>(num_vertices);

    // With a remap, a target beyond its end or mapped to a negative number is skipped. The result
    // is then checked against `count`, so a motion made for a larger mesh can't write outside the
    // array.
    auto store = [&](size_t j, const vector& p) {
        int target = le_get_u16(indices + 2 * j);
        if (remap)
            target = target < remap_count ? remap[target] : -1;
        if (target >= 0 && target < count)
            positions[target] = p;
    };

    if (le_get_u32(d + W_VERSION) >= MOTION_KEYED_MORPH_VERSION) {
        const uint8_t* times = morph;
        vector lo = get_vec(morph + 4 * static_cast<size_t>(keys));
        vector hi = get_vec(morph + 4 * static_cast<size_t>(keys) + 12);
        // Each byte picks a point between the two corners: 0 gives lo and 255 gives hi. With lo 0
        // and hi 10, byte 51 gives 2.
        vector scale = (hi - lo) * BYTE_SCALE;
        const uint8_t* bytes = morph + 4 * static_cast<size_t>(keys) + 24;
        auto offset = [&](int key, size_t j) {
            const uint8_t* b = bytes + 3 * (static_cast<size_t>(key) * v + j);
            return vector(b[0] * scale.x, b[1] * scale.y, b[2] * scale.z);
        };
        // These values stand for the first key, and they remain in force for a single key or a
        // time at or before the first.
        int a = 0, b = 0;
        float s = 0.0f;
        if (keys > 1 && time > get_i32(times) && time < get_i32(times + 4 * static_cast<size_t>(keys - 1))) {
            b = first_key_after(times, keys, 4, time);
            a = b - 1;
            int32_t t0 = get_i32(times + 4 * static_cast<size_t>(a));
            int32_t t1 = get_i32(times + 4 * static_cast<size_t>(b));
            s = math_key_fraction(time, t0, t1);
        } else if (keys > 1 && time >= get_i32(times + 4 * static_cast<size_t>(keys - 1))) {
            a = b = keys - 1;
        }
        for (size_t j = 0; j < v; j++) {
            if (a == b)
                store(j, lo + offset(a, j));
            else
                store(j, lo + offset(a, j) * (1.0f - s) + offset(b, j) * s);
        }
        return;
    }

    // Frame form: frame n belongs to start + n x (end - start) / K.
    int64_t start = get_i32(d + W_START);
    // In 64 bits, as both words come from the file and their difference may not fit in 32.
    int64_t length = static_cast<int64_t>(get_i32(d + W_END)) - start;
    // With 10 keys over 1000 ticks, 250 ticks after the start gives f = 2.5, halfway between
    // frames 2 and 3. The division is by the number of keys, so the last frame is reached at 900
    // and held to the end. A length of zero or less gives the first frame.
    double f = length > 0 ? static_cast<double>(time - start) / static_cast<double>(length) * keys : 0.0;
    if (!(f >= 0.0))
        f = 0.0;
    int n = f >= keys - 1 ? keys - 1 : static_cast<int>(f);
    float fraction = static_cast<float>(f - n);
    auto frame = [&](int k, size_t j) { return get_vec(morph + 12 * (static_cast<size_t>(k) * v + j)); };
    for (size_t j = 0; j < v; j++) {
        if (n < keys - 1)
            store(j, frame(n, j) * (1.0f - fraction) + frame(n + 1, j) * fraction);
        else
            store(j, frame(keys - 1, j));
    }
}

// The root's translation over the whole motion, divided by its duration: 2 units in 2400 ticks, or
// 0.5 seconds, is 4 units a second. A zero length returns early to avoid dividing by zero.
vector motion::get_root_velocity()
{
    const uint8_t* d = get_data();
    if (!d)
        return zero_vector;
    int64_t length = static_cast<int64_t>(get_i32(d + W_END)) - get_i32(d + W_START);
    if (length == 0)
        return zero_vector;
    float seconds = static_cast<float>(length) * TICKS_TO_SECONDS;
    return get_vec(d + W_ROOT_TRANSLATION) / seconds;
}

// The stored rotation is the turn made over the whole motion, and `seconds` picks a share of it: a
// quarter of the duration gives a slerp fraction of 0.25 from the identity.
quaternion motion::get_root_rotation(float seconds)
{
    const uint8_t* d = get_data();
    if (!d)
        return identity_quaternion;
    int64_t length = static_cast<int64_t>(get_i32(d + W_END)) - get_i32(d + W_START);
    if (length == 0)
        return identity_quaternion;
    quaternion root(le_get_f32(d + W_ROOT_ROTATION), le_get_f32(d + W_ROOT_ROTATION + 4),
                    le_get_f32(d + W_ROOT_ROTATION + 8), le_get_f32(d + W_ROOT_ROTATION + 12));
    quaternion q;
    quaternion_slerp(&q, identity_quaternion, root, seconds / (static_cast<float>(length) * TICKS_TO_SECONDS));
    return q.normalized();
}
