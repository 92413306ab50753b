/*
 * Turns command-line arguments into a finished bitmap held in memory and then saved in one go.
 * framewright_main validates the arguments, lets scan_frames probe the disk for frames and mip
 * levels, and checks the first image's size against both stores. It then appends the header, and
 * add_frames reads each image into fw_pixel_store and has create_bitmap convert it straight into
 * qbm_store at qbm_position. The stores and the position are shared by the whole program, so
 * qbm_reset must come first, the header before the frames, and qbm_save last.
 */
#include "framewright/framewright.h"

#include "framewright/raw_file.h"
#include "framewright/targa.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One run converts one bitmap: the current image and the whole output file live in
// these stores, so nothing else is allocated but the Targa reader's file buffer.
uint8_t fw_pixel_store[FW_PIXEL_STORE_SIZE];
// A 24 or 32 bit Targa may still carry a colour map, and tga_read_bitmap refuses such a file when
// it gets no palette to fill. The converters take nothing from it.
uint8_t fw_palette[TGA_PALETTE_ENTRIES * 3];
// Only the bytes below qbm_position belong to the output; whatever lies beyond is left from
// earlier use.
uint8_t qbm_store[FW_OUTPUT_STORE_SIZE];
// Never passes FW_OUTPUT_STORE_SIZE, because both places that advance it test the room first. The
// unsigned subtractions in those tests rely on this: they would wrap to a huge value otherwise.
size_t qbm_position = 0;

const char* const fw_usage_text =
    "==========================================================================\n"
    "framewright - Make a QBM(\"Quarrix Bitmap file\") file out of one or\n"
    "          more Targa files.\n"
    "usage:    framewright <output format> <fps> <base filename>\n"
    "--------------------------------------------------------------------------\n"
    "The format parameter must be 1555, 4444, or 565 (all ARGB).\n"
    "\nThe base filename must be given with an extension, but without mipmap or\n"
    "frame information.\n"
    "\nFor example, a base filename of test.tga will automatically pull in\n"
    "test-0001.tga, test-0002.tga, and so on.  Mipmaps are specified by\n"
    "putting a letter before the frame number:  test-a0001.tga,\n"
    "test-b0001.tga, etc.  The first frame can be 0000 or 0001.\n"
    "\nFor single frame bitmaps, mipmaps can still be specified:  test-a.tga\n"
    "==========================================================================\n";

constexpr const char* fw_mismatch_text = "Not all frames are of the same size and bits-per-pixel.";

// Stores the low byte first whatever the host's byte order: 0x7C1F at pixel 3 puts 0x1F at byte 6
// and 0x7C at byte 7. The value must fit in 16 bits, since higher bits are cut off.
inline void put_pixel(uint8_t* output, int i, unsigned value)
{
    output[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(value & 0xFF);
    output[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// The stem of a base name: everything before its last '.'.
std::string base_stem(const char* base)
{
    // The last dot counts, so test.v2.tga keeps test.v2 as its stem.
    const char* dot = std::strrchr(base, '.');
    return dot ? std::string(base, static_cast<size_t>(dot - base)) : std::string(base);
}

// How often a size can be halved before it reaches 0.
int halvings(int size)
{
    // Rounds down at each step: 100 goes 50, 25, 12, 6, 3, 1 and gives 6. A size of 1 or less
    // gives 0.
    int n = 0;
    while (size > 1) {
        size >>= 1;
        n++;
    }
    return n;
}

} // namespace

int frame_file_kind(const char* name)
{
    raw_file file;
    if (file.open(name, RAW_FILE_READ) == 0)
        return FW_FRAME_FILE;
    // errno has to be tested straight after the failed open, before another call such as printf
    // can change it.
    if (errno == WIN32_NOT_A_FILE) {
        std::printf("Not a regular file, skipped: %s\n", name);
        return FW_FRAME_SKIPPED;
    }
    return FW_FRAME_MISSING;
}

// A skipped file counts as absent here, so a mip level that is no regular file ends the count in
// count_mip_files.
bool frame_file_exists(const char* name)
{
    return frame_file_kind(name) == FW_FRAME_FILE;
}

// For test.tga, frame 1 at level 2 gives test-b0001.tga, no frame at level 1 gives test-a.tga, and
// no frame at level 0 gives the base name back unchanged.
std::string frame_file_name(const char* base, int frame, int level)
{
    const char* dot = std::strrchr(base, '.');
    std::string name = base_stem(base);
    if (frame >= 0 || level > 0)
        name += '-';
    if (level > 0)
        name += static_cast<char>('a' + level - 1);
    if (frame >= 0) {
        char digits[16];
        // Four digits are the minimum, not a limit: frame 12345 is written in full, and the buffer
        // has room for the longest int.
        std::snprintf(digits, sizeof(digits), "%04d", frame);
        name += digits;
    }
    // dot points at the '.' itself, so the extension comes back with its dot.
    if (dot)
        name += dot;
    return name;
}

// Stops at the first missing letter: with levels a and c present but no b, the result is 1. The
// limit is tested first, so no name past 'z' is ever built.
int count_mip_files(const char* base, int frame)
{
    int count = 0;
    while (count < FW_MAX_MIP_LEVELS && frame_file_exists(frame_file_name(base, frame, count + 1).c_str()))
        count++;
    return count;
}

frame_scan scan_frames(const char* base)
{
    frame_scan scan;
    // The plain base file wins over a numbered sequence of the same stem, which is then not looked
    // at.
    if (frame_file_exists(base)) {
        scan.frame_count = 1;
        // The frames list stays empty in this case, so callers must test first_frame before they
        // index it.
        scan.first_frame = -1;
        scan.mip_count = count_mip_files(base, -1);
        return scan;
    }
    int kind = frame_file_kind(frame_file_name(base, 0, 0).c_str());
    // A frame 0 that exists but is no regular file still starts the sequence at 0; only a missing
    // one moves the start to 1.
    scan.first_frame = kind != FW_FRAME_MISSING ? 0 : 1;
    if (kind == FW_FRAME_MISSING)
        kind = frame_file_kind(frame_file_name(base, 1, 0).c_str());
    // the sequence runs to the first gap; a frame that is no regular file is left out
    for (int frame = scan.first_frame; frame < INT_MAX && kind != FW_FRAME_MISSING;
         kind = ++frame < INT_MAX ? frame_file_kind(frame_file_name(base, frame, 0).c_str()) : FW_FRAME_MISSING) {
        // continue still runs the loop's last expression, which steps the frame number and probes
        // the next name. So this frame is not counted, yet does not end the sequence either.
        if (kind == FW_FRAME_SKIPPED)
            continue;
        scan.frames.push_back(frame);
        int mips = count_mip_files(base, frame);
        // The first frame taken sets the mip count that later ones are compared with. With frames
        // 1 and 2 present and 0 and 3 missing, the scan ends with frames {1, 2} and a count of 2.
        if (scan.frame_count == 0)
            scan.mip_count = mips;
        else if (mips != scan.mip_count)
            scan.consistent = false;
        scan.frame_count++;
    }
    return scan;
}

void qbm_reset()
{
    qbm_position = 0;
}

bool qbm_put_bytes(const void* bytes, size_t count)
{
    // Comparing with the room left, not with position plus count, keeps a very large count from
    // wrapping round and passing.
    if (FW_OUTPUT_STORE_SIZE - qbm_position < count)
        return false;
    std::memcpy(qbm_store + qbm_position, bytes, count);
    qbm_position += count;
    return true;
}

bool qbm_put_u32(uint32_t value)
{
    // Split by shifts so that the file is little-endian on any host: 0x01020304 becomes 04 03 02
    // 01.
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    return qbm_put_bytes(b, 4);
}

const uint8_t* qbm_data()
{
    // This is the store itself, not a copy: a later reset and append overwrite what the caller
    // sees.
    return qbm_store;
}

size_t qbm_size()
{
    return qbm_position;
}

bool qbm_save(const char* name, std::string* reason)
{
    raw_file file;
    bool ok = file.open(name, RAW_FILE_WRITE) == 0;
    if (ok) {
        // The result can be ignored because raw_file remembers a failed write and close() then
        // reports it.
        file.write(qbm_store, qbm_position);
        ok = file.close() == 0;
    }
    if (!ok && reason)
        *reason = file.write_failure();
    return ok;
}

bool qbm_write_header(int width, int height, int format, int fps, int frame_count, int mip_count)
{
    // Each step runs only if the one before succeeded. The 4 tag bytes and seven 4-byte values
    // make up QBM_HEADER_SIZE, which framewright_main counts on when it sizes the output.
    bool ok = qbm_put_bytes(".qbm", 4);
    ok = ok && qbm_put_u32(QBM_VERSION);
    ok = ok && qbm_put_u32(static_cast<uint32_t>(width));
    ok = ok && qbm_put_u32(static_cast<uint32_t>(height));
    ok = ok && qbm_put_u32(static_cast<uint32_t>(format));
    ok = ok && qbm_put_u32(static_cast<uint32_t>(fps));
    ok = ok && qbm_put_u32(static_cast<uint32_t>(frame_count));
    ok = ok && qbm_put_u32(static_cast<uint32_t>(mip_count));
    return ok;
}

int64_t qbm_frame_size(int width, int height, int mip_count)
{
    int64_t total = 0;
    // 64 x 32 with 2 mip levels gives 4096 + 1024 + 256 = 5376 bytes. The cast widens the first
    // factor, so the product is formed in 64 bits.
    for (int level = 0; level <= mip_count; level++)
        total += static_cast<int64_t>(width >> level) * (height >> level) * 2;
    return total;
}

bool add_scanned_frames(const char* base, int width, int height, int depth, int format, const frame_scan& scan)
{
    if (scan.first_frame < 0)
        return add_frames(base, width, height, depth, format, -1, 1, scan.mip_count);
    // Frames go in one at a time because skipped numbers can leave holes that a first-and-count
    // range would run into.
    for (int frame : scan.frames)
        if (!add_frames(base, width, height, depth, format, frame, 1, scan.mip_count))
            return false;
    return true;
}

bool add_frames(const char* base, int width, int height, int depth, int format, int first_frame, int frame_count,
                int mip_count)
{
    // Images are appended frame by frame, and within a frame from level 0 downwards. On failure
    // the images already converted stay in the store, so the caller must not save it.
    for (int f = 0; f < frame_count; f++) {
        int frame = first_frame < 0 ? -1 : first_frame + f;
        int w = width;
        int h = height;
        for (int level = 0; level <= mip_count; level++) {
            std::string name = frame_file_name(base, frame, level);
            // No newline here: the converter's own message, or an error, continues the line.
            std::printf("%s:  ", name.c_str());
            int file_width = 0;
            int file_height = 0;
            int file_depth = 0;
            // The header is read first, so the sizes compared are the file's own. A file whose
            // header can't be read gets the same message as one of the wrong size.
            if (tga_read_header(name.c_str(), &file_width, &file_height, &file_depth) != 0 || file_width != w ||
                file_height != h || file_depth != depth) {
                std::printf("%s", fw_mismatch_text);
                return false;
            }
            // The main road has checked the first frame's sizes against the stores;
            // these checks hold whatever the caller passed.
            if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * (depth / 8) > static_cast<int64_t>(FW_PIXEL_STORE_SIZE)) {
                std::printf("Image too large: %d x %d at %dbpp.\n", w, h, depth);
                return false;
            }
            size_t out_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 2;
            // create_bitmap knows nothing of the store's end, so the room must be tested before it
            // runs.
            if (FW_OUTPUT_STORE_SIZE - qbm_position < out_bytes) {
                std::printf("Output too large: more than %zu bytes.\n", FW_OUTPUT_STORE_SIZE);
                return false;
            }
            if (tga_read_bitmap(name.c_str(), fw_pixel_store, sizeof(fw_pixel_store), fw_palette) != 0) {
                std::printf("Couldn't read the pixels of %s\n", name.c_str());
                return false;
            }
            create_bitmap(fw_pixel_store, qbm_store + qbm_position, w, h, depth, format);
            qbm_position += out_bytes;
            // Halving rounds down, 5 to 2 for example, just as the shifts in qbm_frame_size do;
            // the size worked out in advance depends on the two agreeing.
            w >>= 1;
            h >>= 1;
        }
    }
    return true;
}

void create_bitmap(const uint8_t* pixels, uint8_t* output, int width, int height, int depth, int format)
{
    // The product is formed in int. It fits for add_frames, which has already bounded the image by
    // FW_PIXEL_STORE_SIZE.
    int count = width * height;
    if (depth == 24) {
        if (format == FW_FORMAT_1555)
            return convert_24_to_1555(pixels, output, count);
        if (format == FW_FORMAT_565)
            return convert_24_to_565(pixels, output, count);
        // 24 bit pixels with 4444 would end up here; framewright_main avoids that by switching to
        // 1555 beforehand.
        std::printf("INTERNAL ERROR: Unhandled 24bpp format in create_bitmap.\n");
        std::exit(1);
    }
    if (depth == 32) {
        if (format == FW_FORMAT_1555)
            return convert_32_to_1555(pixels, output, count);
        if (format == FW_FORMAT_4444)
            return convert_32_to_4444(pixels, output, count);
        if (format == FW_FORMAT_565)
            return convert_32_to_565(pixels, output, count);
        std::printf("INTERNAL ERROR: Unhandled 32bpp format in create_bitmap.\n");
        std::exit(1);
    }
    std::printf("INTERNAL ERROR: Unhandled %dbpp depth in create_bitmap.\n", depth);
    std::exit(1);
}

// Source pixels are blue, green, red (24 bits) or blue, green, red, alpha (32 bits).

void convert_24_to_1555(const uint8_t* pixels, uint8_t* output, int count)
{
    std::printf("Creating 1555 from 24bpp.\n");
    for (int i = 0; i < count; i++) {
        const uint8_t* p = pixels + static_cast<size_t>(i) * 3;
        // Bit 15 stays 0, the value for a visible pixel. Blue 255, green 128, red 8 become 31, 16
        // and 1, packed as 0x061F.
        put_pixel(output, i, (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3));
    }
}

void convert_24_to_565(const uint8_t* pixels, uint8_t* output, int count)
{
    std::printf("Creating 565 from 24bpp.\n");
    for (int i = 0; i < count; i++) {
        const uint8_t* p = pixels + static_cast<size_t>(i) * 3;
        // Green keeps six bits, the others five: blue 255, green 128, red 8 become 31, 32 and 1,
        // packed as 0x0C1F.
        put_pixel(output, i, (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | (p[0] >> 3));
    }
}

void convert_32_to_1555(const uint8_t* pixels, uint8_t* output, int count)
{
    std::printf("Creating 1555 from 32bpp.\n");
    for (int i = 0; i < count; i++) {
        const uint8_t* p = pixels + static_cast<size_t>(i) * 4;
        // In the file a set bit 15 marks a fully transparent pixel.
        unsigned transparent = p[3] == 0 ? 0x8000u : 0u;
        // Alpha is reduced to zero or not zero: with blue 255, green 128 and red 8, alpha 0 gives
        // 0x861F, while alpha 1 already gives 0x061F.
        put_pixel(output, i, transparent | (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3));
    }
}

void convert_32_to_4444(const uint8_t* pixels, uint8_t* output, int count)
{
    std::printf("Creating 4444 from 32bpp.\n");
    for (int i = 0; i < count; i++) {
        const uint8_t* p = pixels + static_cast<size_t>(i) * 4;
        // The upper four bits of each channel are kept, alpha on top: blue 255, green 128, red 64,
        // alpha 32 give 0x248F.
        put_pixel(output, i, (p[3] >> 4) << 12 | (p[2] >> 4) << 8 | (p[1] >> 4) << 4 | (p[0] >> 4));
    }
}

void convert_32_to_565(const uint8_t* pixels, uint8_t* output, int count)
{
    std::printf("Creating 565 from 32bpp.\n");
    for (int i = 0; i < count; i++) {
        const uint8_t* p = pixels + static_cast<size_t>(i) * 4;
        // p[3], the alpha, is passed over; only the step of 4 bytes accounts for it.
        put_pixel(output, i, (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | (p[0] >> 3));
    }
}

int framewright_main(int argc, char** argv)
{
    qbm_reset();
    if (argc != 4) {
        std::fputs(fw_usage_text, stdout);
        return 1;
    }
    const char* format_arg = argv[1];
    const char* fps_arg = argv[2];
    const char* base = argv[3];

    int format;
    if (std::strcmp(format_arg, "1555") == 0)
        format = FW_FORMAT_1555;
    else if (std::strcmp(format_arg, "4444") == 0)
        format = FW_FORMAT_4444;
    else if (std::strcmp(format_arg, "565") == 0)
        format = FW_FORMAT_565;
    else {
        std::printf("Unknown format parameter: %s.  Must be 1555, 4444, or 565.\n", format_arg);
        return 1;
    }

    // The leading decimal integer; a value beyond 32 bits reads as the largest 32-bit
    // one, as the conversion gives it where long has 32 bits.
    long fps = std::strtol(fps_arg, nullptr, 10);
    if (fps > INT32_MAX)
        fps = INT32_MAX;
    // strtol gives 0 when there are no leading digits, so text such as "abc" is caught here too,
    // while "12abc" passes as 12.
    if (fps < 1) {
        std::printf("Bad fps: %s.  Must be an integer greater than zero.\n", fps_arg);
        return 1;
    }

    if (!std::strchr(base, '.')) {
        std::printf("Input file doesn't have an extension: %s\n", base);
        return 1;
    }

    frame_scan scan = scan_frames(base);
    if (scan.frame_count == 0) {
        std::printf("Either that file doesn't exist or there aren't any frames associated with\n"
                    "that base filename\n");
        return 1;
    }
    // The header has a single mip count for the whole file, so frames with differing counts can't
    // be described.
    if (!scan.consistent) {
        std::printf("All frames don't have the same number of mipmaps.\n");
        return 1;
    }
    std::printf("%d frame%s, %d mipmap%s per frame\n", scan.frame_count, scan.frame_count == 1 ? "" : "s",
                scan.mip_count, scan.mip_count == 1 ? "" : "s");

    // frames[0] exists here because the scan found at least one frame. It is used instead of
    // first_frame, which may name a skipped file.
    std::string first = frame_file_name(base, scan.first_frame < 0 ? -1 : scan.frames[0], 0);
    int width = 0;
    int height = 0;
    int depth = 0;
    if (tga_read_header(first.c_str(), &width, &height, &depth) != 0) {
        std::printf("Couldn't read a Targa header from %s\n", first.c_str());
        return 1;
    }
    std::printf("%d x %d, %dbpp\n", width, height, depth);
    // The Targa reader also accepts 8 and 16 bits, for which create_bitmap has no converter.
    if (depth != 24 && depth != 32) {
        std::printf("Only 24 and 32 bit Targas are supported.\n");
        return 1;
    }

    // Sizes the output cannot hold are refused before anything is read or written.
    if (width <= 0 || height <= 0) {
        std::printf("Bad image size: %d x %d.  Width and height must be greater than zero.\n", width, height);
        return 1;
    }
    // The shorter side decides: 64 x 16 allows 4 levels, the last being 4 x 1. This keeps both
    // sides of each level at 1 or more.
    int max_mips = halvings(width < height ? width : height);
    if (scan.mip_count > max_mips) {
        std::printf("Too many mipmaps: %d x %d can be halved only %d time%s, not %d.\n", width, height, max_mips,
                    max_mips == 1 ? "" : "s", scan.mip_count);
        return 1;
    }
    // Testing level 0 is enough, as the further levels are smaller. 1024 x 512 at 32 bits takes
    // exactly 2097152 bytes and still fits.
    int64_t image_bytes = static_cast<int64_t>(width) * height * (depth / 8);
    if (image_bytes > static_cast<int64_t>(FW_PIXEL_STORE_SIZE)) {
        std::printf("Image too large: %d x %d at %dbpp takes %" PRId64 " bytes, more than %zu.\n", width, height,
                    depth, image_bytes, FW_PIXEL_STORE_SIZE);
        return 1;
    }
    // Two 64 x 64 frames without mipmaps need 32 + 2 * 8192 = 16416 bytes.
    int64_t output_bytes = QBM_HEADER_SIZE + scan.frame_count * qbm_frame_size(width, height, scan.mip_count);
    if (output_bytes > static_cast<int64_t>(FW_OUTPUT_STORE_SIZE)) {
        std::printf("Output too large: %" PRId64 " bytes, more than %zu.\n", output_bytes, FW_OUTPUT_STORE_SIZE);
        return 1;
    }

    // The format must be settled before qbm_write_header records it, or the header would disagree
    // with the pixels.
    if (depth == 24 && format == FW_FORMAT_4444) {
        std::printf("There's no alpha in a 24bpp image!  Using 1555 format instead.\n");
        format = FW_FORMAT_1555;
    } else if (depth == 32 && format == FW_FORMAT_565) {
        std::printf("Alpha channel is being dropped.\n");
    }

    // The output is replaced by renaming, which a file's mode does not stop: a
    // read-only one is refused as opening it for writing would be.
    std::string output = base_stem(base) + ".qbm";
    // The file tested is the one written: exactly that name (or the file its link names).
    if (win32_check_output(output.c_str()) == WIN32_OUTPUT_READ_ONLY) {
        std::printf("Couldn't open file for writing: %s.  Make sure file is not read-only!\n", output.c_str());
        return 1;
    }

    // The result needs no test: the store was emptied at the start, and the size check above
    // already covered the header.
    qbm_write_header(width, height, format, static_cast<int>(fps), scan.frame_count, scan.mip_count);
    // Returning here leaves the disk as it was, since the output exists only in the store until
    // qbm_save.
    if (!add_scanned_frames(base, width, height, depth, format, scan))
        return 1;

    std::string why;
    if (!qbm_save(output.c_str(), &why)) {
        std::printf("Couldn't write file: %s\n%s: %s\n", output.c_str(), output.c_str(), why.c_str());
        return 1;
    }
    std::printf("qbm file created:  %s (%d bytes)\nConversion complete.\n", output.c_str(),
                static_cast<int>(qbm_size()));
    return 0;
}
