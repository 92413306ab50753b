// "QANI" bitmap animations and pixel conversion.
#include "qsdk/bmpman/anim.h"

#include "qsdk/bmpman/targautils.h"
#include "qsdk/bmpman/bm_hooks.h"
#include "qsdk/os/os.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int ANIM_MAX_FRAMES = BM_MAX_BITMAPS - 1;
// A side may reach 65535, so width times height can come close to 2^32, past what an int holds.
// The size sums below are done in 64 bits for that reason.
constexpr int ANIM_MAX_SIDE = 65535;

// Rounds up to whole bytes: 8 bits give 1, 16 give 2, 24 give 3 and 32 give 4.
int frame_bytes_per_pixel(int bits_per_pixel)
{
    return (bits_per_pixel + 7) / 8;
}

} // namespace

// Reads the little-endian header fields and fills `out` only when every check has passed, so a
// refused file leaves the caller's header as it was. `size` is the number of bytes in `data`,
// while `file_size` is the length of the whole file, which the frame table and frame data are
// measured against.
bool anim_parse_header(const uint8_t* data, size_t size, int64_t file_size, anim_header* out)
{
    if (size < static_cast<size_t>(ANIM_HEADER_SIZE) || std::memcmp(data, "QANI", 4) != 0)
        return false;
    anim_header h;
    h.version = static_cast<int32_t>(le_get_u32(data + 4));
    h.width = static_cast<int32_t>(le_get_u32(data + 8));
    h.height = static_cast<int32_t>(le_get_u32(data + 12));
    h.bits_per_pixel = static_cast<int32_t>(le_get_u32(data + 16));
    h.fps = static_cast<int32_t>(le_get_u32(data + 20));
    h.frames = static_cast<int32_t>(le_get_u32(data + 24));
    if (h.width < 1 || h.width > ANIM_MAX_SIDE || h.height < 1 || h.height > ANIM_MAX_SIDE)
        return false;
    // The depth must be accepted before the size sum below uses it for the bytes per pixel.
    if (anim_pixel_format(h.bits_per_pixel) == BM_FORMAT_NONE)
        return false;
    // Zero frames is accepted here; play_duration then gives such an animation a duration of 0.
    if (h.frames < 0 || h.frames > ANIM_MAX_FRAMES)
        return false;
    // Every frame's data must fit in the file at its densest (raw frames exactly; a
    // run-length packet gives at most 128 pixels), before anything is allocated for
    // the frames.
    const int64_t pixels = static_cast<int64_t>(h.width) * h.height;
    const int64_t pixel_bytes = frame_bytes_per_pixel(h.bits_per_pixel);
    // The smallest size a frame can have. A run-length frame of 64 x 32 pixels at 32 bits has 2048
    // pixels, so at least 16 packets of 1 + 4 bytes, 80 bytes in all. An 8-bit frame also carries
    // its palette.
    const int64_t least = (h.bits_per_pixel == 8 ? ANIM_PALETTE_SIZE : 0) +
                          (h.version < ANIM_RLE_VERSION ? pixels * pixel_bytes : (pixels + 127) / 128 * (1 + pixel_bytes));
    if (ANIM_HEADER_SIZE + (ANIM_TABLE_ENTRY_SIZE + least) * static_cast<int64_t>(h.frames) > file_size)
        return false;
    *out = h;
    return true;
}

// The depths listed here are the ones that can be played; BM_FORMAT_NONE makes anim_parse_header
// refuse the file. 16-bit pixels are taken as 565, not 1555.
int anim_pixel_format(int bits_per_pixel)
{
    switch (bits_per_pixel) {
    case 8:
        return BM_FORMAT_8BIT;
    case 16:
        return BM_FORMAT_565;
    case 24:
        return BM_FORMAT_24BIT;
    case 32:
        return BM_FORMAT_32BIT;
    default:
        return BM_FORMAT_NONE;
    }
}

// Size of one frame's decoded pixels, without the palette. It is also the exact stored size of a
// raw frame's pixel data.
int64_t anim_frame_bytes(const anim_header& h)
{
    return static_cast<int64_t>(frame_bytes_per_pixel(h.bits_per_pixel)) * h.width * h.height;
}

// Decodes one entry of the frame table, the offset and then the size, and checks it against the
// file. The outputs are written only on success.
bool anim_frame_location(const anim_header& h, const uint8_t* entry, int64_t file_size, uint32_t* offset,
                         uint32_t* size)
{
    const uint32_t o = le_get_u32(entry);
    const uint32_t s = le_get_u32(entry + 4);
    // The sum is made in 64 bits, since two 32-bit values could wrap round and pass the test.
    if (static_cast<int64_t>(o) + s > file_size)
        return false;
    const int64_t palette = h.bits_per_pixel == 8 ? ANIM_PALETTE_SIZE : 0;
    if (s < palette)
        return false;
    // A raw frame has one possible size, so any other is refused. A run-length frame's size
    // depends on its content, and the decoder judges it.
    if (h.version < ANIM_RLE_VERSION && s != palette + anim_frame_bytes(h))
        return false;
    *offset = o;
    *size = s;
    return true;
}

// Unpacks one stored frame into `pixels`, which must have room for anim_frame_bytes(h). Returns
// the stored size without the palette, or -1 when the data does not match the header. `palette`
// may be null, in which case the palette is skipped over.
int64_t anim_decode_frame(const anim_header& h, const uint8_t* data, size_t size, uint8_t* pixels, uint8_t* palette)
{
    if (h.bits_per_pixel == 8) {
        if (size < static_cast<size_t>(ANIM_PALETTE_SIZE))
            return -1;
        if (palette)
            std::memcpy(palette, data, ANIM_PALETTE_SIZE);
        data += ANIM_PALETTE_SIZE;
        size -= ANIM_PALETTE_SIZE;
    }
    if (h.version >= ANIM_RLE_VERSION) {
        // The pixel count and pixel size come from the header, so they are the same for every
        // frame, however long its packed data is.
        if (targa_rle_decompress(pixels, data, size, static_cast<int64_t>(h.width) * h.height,
                                 frame_bytes_per_pixel(h.bits_per_pixel)) < 0)
            return -1;
    } else {
        if (static_cast<int64_t>(size) != anim_frame_bytes(h))
            return -1;
        std::memcpy(pixels, data, size);
    }
    return static_cast<int64_t>(size);
}

// A bitmap of -1 means nothing is cached, and a current_frame of -1 means no frame has been chosen
// yet.
anim::anim()
    : version(0), width(0), height(0), bits_per_pixel(8), pixel_format(BM_FORMAT_8BIT), frames(0), fps(15),
      bitmap(-1), x(0), y(0), duration(0.0f), time(0.0f), frame_buffer(nullptr), palette_buffer(nullptr),
      frame_size(0), current_frame(-1), flags(0)
{
    name[0] = 0;
}

anim::~anim()
{
    close();
}

// Resets the playback state and reads the header, but loads no frames; cache does that, at the
// latest on the first advance. ANIM_OPEN is set only once the header has been accepted, so after a
// failed open cache returns -1 or, with the name empty, reports a fatal error.
int anim::open(const char* file_name, bool streamed)
{
    free_buffers();
    file.close();
    name[0] = 0;
    flags = 0;
    // The test uses >= because the terminating zero needs a place in `name` too.
    if (!file_name || std::strlen(file_name) >= sizeof(name))
        return -1;
    std::strcpy(name, file_name);
    bitmap = -1;
    duration = 0.0f;
    time = 0.0f;
    current_frame = -1;
    flags = streamed ? ANIM_STREAMED : 0;
    width = 0;
    height = 0;
    bits_per_pixel = 8;
    pixel_format = BM_FORMAT_8BIT;
    frames = 0;
    fps = 15;
    if (read_header() != 0)
        return -1;
    frame_size = static_cast<int32_t>(anim_frame_bytes({version, width, height, bits_per_pixel, fps, frames}));
    flags |= ANIM_OPEN;
    return 0;
}

int anim::read_header()
{
    // A local file is used here, closed again on return. The member `file` is opened later by
    // read_frame, so an animation that is not streamed keeps no file open.
    bm_file f;
    if (!f.open(name, BM_ALL_PATHS))
        return -1;
    uint8_t bytes[ANIM_HEADER_SIZE];
    anim_header h;
    if (!f.read_at(0, bytes, sizeof(bytes)) || !anim_parse_header(bytes, sizeof(bytes), f.size(), &h))
        return -1;
    version = h.version;
    width = h.width;
    height = h.height;
    bits_per_pixel = h.bits_per_pixel;
    pixel_format = anim_pixel_format(h.bits_per_pixel);
    fps = h.fps;
    frames = h.frames;
    return 0;
}

// Finds frame n through its table entry and decodes it into the caller's buffers. The file is
// opened on first use and stays open for the next frame until uncache or close. Returns -1 for a
// frame out of range or on any read or decode failure.
int64_t anim::read_frame(int n, uint8_t* pixels, uint8_t* palette)
{
    if (n < 0 || n >= frames)
        return -1;
    if (!file.is_open() && !file.open(name, BM_ALL_PATHS))
        return -1;
    const anim_header h{version, width, height, bits_per_pixel, fps, frames};
    uint8_t entry[ANIM_TABLE_ENTRY_SIZE];
    uint32_t offset = 0;
    uint32_t size = 0;
    // The table follows the header directly, one fixed-size entry per frame, so any frame is
    // reached without reading those before it.
    if (!file.read_at(ANIM_HEADER_SIZE + static_cast<int64_t>(ANIM_TABLE_ENTRY_SIZE) * n, entry, sizeof(entry)) ||
        !anim_frame_location(h, entry, file.size(), &offset, &size))
        return -1;
    std::vector<uint8_t> bytes(size);
    if (!file.read_at(offset, bytes.data(), bytes.size()))
        return -1;
    return anim_decode_frame(h, bytes.data(), bytes.size(), pixels, palette);
}

// Prepares the bitmaps by one of two ways: a streamed animation gets buffers for a single frame,
// any other has all its frames loaded at once. Returns 0 on success and -1 on failure.
int anim::cache()
{
    if (!name[0])
        FATAL_ERROR("Trying to cache an anim without a name");
    if (!(flags & ANIM_OPEN))
        return -1;
    if (flags & ANIM_STREAMED)
        return create_stream_bitmap();
    return load_frames();
}

// Gives up the buffers, bitmap and file but keeps the name and ANIM_OPEN, so cache can build them
// again without another open.
void anim::uncache()
{
    free_buffers();
    if (bitmap >= 0)
        bm_release(bitmap);
    file.close();
    bitmap = -1;
}

// The pointers are cleared so that a second call does nothing and create_stream_bitmap knows to
// allocate again.
void anim::free_buffers()
{
    std::free(frame_buffer);
    std::free(palette_buffer);
    frame_buffer = nullptr;
    palette_buffer = nullptr;
}

// Frames over frames per second. A whole rate of 0 (a single frame reports one)
// makes a duration without end, so that frame plays on; no frames make none.
float anim::play_duration(int frame_count, int whole_fps)
{
    if (frame_count <= 0)
        return 0.0f;
    if (whole_fps <= 0)
        return std::numeric_limits<float>::infinity();
    // 30 frames at 15 per second last 2.0 seconds.
    return static_cast<float>(frame_count) / static_cast<float>(whole_fps);
}

// Buffers left from an earlier call are used again. If one allocation fails, the other stays with
// the object and is freed by free_buffers.
int anim::create_stream_bitmap()
{
    // The frames are read into buffers of the anim; each frame's user bitmap shows
    // them in place (the manager never frees a user bitmap's pixels).
    if (!frame_buffer)
        frame_buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(frame_size > 0 ? frame_size : 1), 1));
    if (!palette_buffer)
        palette_buffer = static_cast<uint8_t*>(std::calloc(ANIM_PALETTE_SIZE, 1));
    if (!frame_buffer || !palette_buffer)
        return -1;
    // This bitmap holds no frame yet. It makes the handle valid until read_stream_frame replaces
    // it with one that shows the buffers.
    bitmap = bm_create(pixel_format, width, height);
    duration = play_duration(frames, fps);
    return bitmap < 0 ? -1 : 0;
}

int anim::load_frames()
{
    int count = 0;
    int rate = 0;
    bitmap = bm_load_animated_first_frame(name, &count, &rate);
    if (bitmap < 0)
        return -1;
    // The loader's frame count and rate replace those from the header, so step works with the
    // frames that really have handles.
    frames = count;
    fps = rate;
    duration = play_duration(count, rate);
    for (int i = 0; i < count; i++)
        bm_renderer.preload_bitmap(bitmap + i);
    return 0;
}

// A streamed animation releases its bitmap and buffers; for any other only the handle is
// forgotten, without a release call. The name is emptied, so open is needed before the animation
// can be cached again.
void anim::close()
{
    if (flags & ANIM_STREAMED)
        uncache();
    else
        drop_bitmap();
    file.close();
    bitmap = -1;
    name[0] = 0;
    flags &= ~ANIM_OPEN;
}

void anim::drop_bitmap()
{
    bitmap = -1;
}

void anim::set_position(int px, int py)
{
    x = px;
    y = py;
}

namespace {

void set_flag(uint32_t* flags, uint32_t flag, bool on)
{
    if (on)
        *flags |= flag;
    else
        *flags &= ~flag;
}

} // namespace

void anim::set_loop(bool on)
{
    set_flag(&flags, ANIM_LOOP, on);
}

void anim::set_reverse(bool on)
{
    set_flag(&flags, ANIM_REVERSE, on);
}

void anim::set_draw_mode(bool alpha)
{
    set_flag(&flags, ANIM_ALPHA, alpha);
}

void anim::set_hold_last(bool on)
{
    set_flag(&flags, ANIM_HOLD_LAST, on);
}

// Without `from_start` playback goes on from the time it had reached. A pause is not lifted here;
// resume or stop does that.
void anim::play(bool from_start)
{
    if (from_start) {
        time = 0.0f;
        // With no current frame, the first step always counts as a change, which makes a streamed
        // animation read its first frame.
        current_frame = -1;
    }
    flags |= ANIM_PLAYING;
}

// Time and current frame are kept, so play(false) continues from the same place.
void anim::stop()
{
    flags &= ~(ANIM_PLAYING | ANIM_PAUSED);
}

void anim::pause()
{
    flags |= ANIM_PAUSED;
}

void anim::resume()
{
    flags &= ~ANIM_PAUSED;
}

bool anim::is_paused() const
{
    return (flags & ANIM_PAUSED) != 0;
}

bool anim::is_playing() const
{
    return (flags & ANIM_PLAYING) != 0;
}

int anim::get_bitmap() const
{
    return bitmap;
}

// Moves the time on and chooses current_frame from it. Returns false when the animation has ended,
// after clearing ANIM_PLAYING. The two arguments say whether the pause and hold-last flags count:
// advance_and_draw honours both, advance neither.
bool anim::step(float frame_seconds, bool honour_pause, bool hold_last)
{
    if (!(honour_pause && (flags & ANIM_PAUSED)))
        time += frame_seconds;
    const bool within = !(time > duration);  // equal to the duration counts as within
    if (!within) {
        if (flags & ANIM_LOOP) {
            // The loop starts again at exactly 0; time past the end is not carried over into the
            // next round.
            time = 0.0f;
        } else if (hold_last && (flags & ANIM_HOLD_LAST)) {
            current_frame = frames - 1;
        } else {
            flags &= ~ANIM_PLAYING;
            return false;
        }
    }
    if (within || (flags & ANIM_LOOP)) {
        // No frames or no end to the duration: frame 0, no division.
        int frame = 0;
        // With 10 frames over 2.0 seconds, time 1.0 gives frame 5. At time 2.0, which still counts
        // as within, the result is 10, one past the last frame, and the limits below bring it to
        // 9.
        if (duration > 0.0f && std::isfinite(duration) && frames > 0)
            frame = static_cast<int>(math_float_to_int_checked(static_cast<float>(frames) * time / duration, 0, frames));
        // Reverse mirrors the index: of 10 frames, 5 becomes 4. At the very end 10 becomes -1,
        // which the lower limit raises to 0.
        if (flags & ANIM_REVERSE)
            frame = frames - frame - 1;
        if (frame > frames - 1)
            frame = frames - 1;
        if (frame < 0)
            frame = 0;
        current_frame = frame;
    }
    return true;
}

// Loads current_frame into the shared buffers and makes a new bitmap over them, so the handle of a
// streamed animation changes with each frame read. On failure no bitmap is left and the next
// advance goes through cache again.
int anim::read_stream_frame()
{
    if (bitmap >= 0)
        bm_release(bitmap);
    bitmap = -1;
    if (read_frame(current_frame, frame_buffer, palette_buffer) < 0)
        return -1;
    bitmap = bm_create(pixel_format, width, height);
    if (bitmap < 0)
        return -1;
    // The bitmap points at the object's own buffers, so they must outlive its use. Only 8-bit
    // pixels need the palette.
    bm_set_user_data(bitmap, frame_buffer, pixel_format == BM_FORMAT_8BIT ? palette_buffer : nullptr);
    return 0;
}

// Draws the frame due at x, y. Returns 0 also when nothing is playing or the animation has just
// ended; -1 means that caching or reading failed.
int anim::advance_and_draw(float frame_seconds)
{
    if (!(flags & ANIM_PLAYING))
        return 0;
    if (bitmap < 0 && cache() != 0)
        return -1;
    const int before = current_frame;
    if (!step(frame_seconds, true, true))
        return 0;
    int handle = bitmap + current_frame;
    if (flags & ANIM_STREAMED) {
        // The file is read only when the frame number has changed; several draws within one
        // frame's time reuse the same bitmap.
        if (current_frame != before && read_stream_frame() != 0)
            return -1;
        handle = bitmap;
    }
    bm_renderer.draw_bitmap(handle, x, y, (flags & ANIM_ALPHA) != 0);
    return 0;
}

// Returns the handle of the frame due and leaves the drawing to the caller. Here -1 also stands
// for not playing and for the end of the animation.
int anim::advance(float frame_seconds)
{
    if (!(flags & ANIM_PLAYING))
        return -1;
    if (bitmap < 0 && cache() != 0)
        return -1;
    if (!step(frame_seconds, false, false))
        return -1;
    return bitmap + current_frame;
}

// Pixel conversion -------------------------------------------------------------------

namespace {

// Writes the low byte first whatever the machine's byte order, matching le_get_u16, and needs no
// alignment of `p`.
inline void put16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Keeps the top 5, 6 and 5 bits of red, green and blue. Red 200, green 100 and blue 50 become 25,
// 25 and 6, packed as 0xCB26.
inline unsigned to_565(unsigned b, unsigned g, unsigned r)
{
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
}

// Leaves bit 15 clear for the caller to set as alpha. Red 200, green 100 and blue 50 give 0x6586.
inline unsigned to_555(unsigned b, unsigned g, unsigned r)
{
    return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
}

} // namespace

// Converts `count` pixels, not bytes. Source pixels of 24 and 32 bits are stored blue, green, red
// and then alpha. A pair of formats without a case below leaves `dest` untouched, and no error is
// reported.
void bm_convert_pixels(uint8_t* dest, int dest_format, const uint8_t* source, int source_format, int count)
{
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    if (dest_format == source_format) {
        std::memcpy(dest, source, n * static_cast<size_t>(bm_bytes_per_pixel(source_format)));
        return;
    }
    // Both formats must fit 4 bits, or two different pairs could give the same switch key.
    if (source_format < 0 || source_format > 15 || dest_format < 0 || dest_format > 15)
        return;
    const uint8_t* s = source;
    uint8_t* d = dest;
    switch (source_format * 16 + dest_format) {
    case BM_FORMAT_24BIT * 16 + BM_FORMAT_565:
        for (size_t i = 0; i < n; i++, s += 3, d += 2)
            put16(d, to_565(s[0], s[1], s[2]));
        break;
    case BM_FORMAT_24BIT * 16 + BM_FORMAT_1555:
        // 24-bit pixels have no alpha, so the top bit is set to make each one opaque.
        for (size_t i = 0; i < n; i++, s += 3, d += 2)
            put16(d, 0x8000u | to_555(s[0], s[1], s[2]));
        break;
    case BM_FORMAT_32BIT * 16 + BM_FORMAT_565:
        for (size_t i = 0; i < n; i++, s += 4, d += 2)
            put16(d, to_565(s[0], s[1], s[2]));
        break;
    case BM_FORMAT_32BIT * 16 + BM_FORMAT_4444:
        // Alpha goes into the highest 4 bits, followed by red, green and blue.
        for (size_t i = 0; i < n; i++, s += 4, d += 2)
            put16(d, (s[3] >> 4u) << 12 | (s[2] >> 4u) << 8 | (s[1] >> 4u) << 4 | s[0] >> 4u);
        break;
    case BM_FORMAT_32BIT * 16 + BM_FORMAT_1555:
        // One bit of alpha remains: 128 and above is opaque, 127 and below is transparent.
        for (size_t i = 0; i < n; i++, s += 4, d += 2)
            put16(d, (s[3] >= 128 ? 0x8000u : 0u) | to_555(s[0], s[1], s[2]));
        break;
    case BM_FORMAT_32BIT * 16 + BM_FORMAT_24BIT:
        for (size_t i = 0; i < n; i++, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        break;
    case BM_FORMAT_565 * 16 + BM_FORMAT_4444:
        for (size_t i = 0; i < n; i++, s += 2, d += 2) {
            unsigned p = le_get_u16(s);
            unsigned r = (p >> 11) & 31;
            unsigned g = (p >> 5) & 63;
            unsigned b = p & 31;
            // Alpha is full, as 565 has none. Green drops two bits and the others one, so pure red
            // 0xF800 becomes 0xFF00.
            put16(d, 15u << 12 | (r >> 1) << 8 | (g >> 2) << 4 | b >> 1);
        }
        break;
    case BM_FORMAT_4444 * 16 + BM_FORMAT_32BIT:
        // Each 4-bit field times 15.9375 (= 255 / 16), cut: 15 gives 239.
        for (size_t i = 0; i < n; i++, s += 2, d += 4) {
            unsigned p = le_get_u16(s);
            d[0] = static_cast<uint8_t>(((p & 15) * 255) >> 4);
            d[1] = static_cast<uint8_t>((((p >> 4) & 15) * 255) >> 4);
            d[2] = static_cast<uint8_t>((((p >> 8) & 15) * 255) >> 4);
            d[3] = static_cast<uint8_t>((((p >> 12) & 15) * 255) >> 4);
        }
        break;
    default:
        break;
    }
}
