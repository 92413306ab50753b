/*
 * Builds image and animation files in memory for tests, and turns the output of external decoders
 * into plain sample arrays to compare with. Pixels are handed over top row first; make_tga puts
 * them in the row order its layout asks for, and shares the packer tga_rle with make_qani. On the
 * decoding side a tool is run, its exit code is checked, and its captured output is taken as raw
 * samples or passed on to parse_pnm. The builders keep no state between calls, so equal arguments
 * give equal bytes.
 */
#include "tests/bmpman/bm_test_util.h"
#include "tests/support/tga_writer.h"

#include <cstring>
#include <sstream>
#include <unistd.h>

namespace bmt {

std::vector<uint8_t> make_picture(int w, int h, int bpp, uint32_t seed)
{
    // The order of the draws is part of the result: length, flat or noise, the flat colour, then
    // the noise bytes. Adding, dropping or moving a draw changes the picture of every seed.
    lcg r(seed);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * bpp);
    std::vector<uint8_t> flat(bpp);
    size_t count = static_cast<size_t>(w) * h;
    size_t i = 0;
    while (i < count) {
        // stretches of 1 .. 200 pixels, every other one flat
        size_t len = 1 + r.next() % 200;
        bool is_flat = (r.next() & 1) != 0;
        // Drawn for noisy stretches too, where the colour goes unused.
        for (int c = 0; c < bpp; c++)
            flat[c] = r.byte();
        for (size_t k = 0; k < len && i < count; k++, i++) {
            for (int c = 0; c < bpp; c++)
                out[i * bpp + c] = is_flat ? flat[c] : r.byte();
        }
    }
    return out;
}

void put_u16(std::vector<uint8_t>* out, unsigned v)
{
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>* out, uint32_t v)
{
    // Low byte first whatever the host's byte order: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> tga_rle(const uint8_t* p, size_t count, int bpp)
{
    std::vector<uint8_t> out;
    auto same = [&](size_t a, size_t b) { return std::memcmp(p + a * bpp, p + b * bpp, bpp) == 0; };
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        // Seven bits hold the length minus one, so a packet ends at 128 pixels: 300 equal pixels
        // become runs of 128, 128 and 44.
        while (i + run < count && run < 128 && same(i, i + run))
            run++;
        if (run >= 2) {
            // The top bit marks a run and a single pixel follows: five equal pixels give 0x84 and
            // that pixel.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), p + i * bpp, p + (i + 1) * bpp);
            i += run;
            continue;
        }
        size_t raw = 1;
        // A raw packet stops before a pixel that equals its successor, leaving that pair to a run
        // packet. Pixels A B B give 0x00 A, then 0x81 B.
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
            raw++;
        out.push_back(static_cast<uint8_t>(raw - 1));
        out.insert(out.end(), p + i * bpp, p + (i + raw) * bpp);
        i += raw;
    }
    return out;
}

std::vector<uint8_t> make_tga(const tga_layout& s, const std::vector<uint8_t>& top_down)
{
    tarn::tga_layout f;
    f.id.assign(s.id.begin(), s.id.end());
    f.color_map_type = s.colormap_present ? 1 : 0;
    f.image_type = static_cast<uint8_t>(s.type);
    int entries = static_cast<int>(s.colormap.size() / 3);
    // An explicit length is written as given, even when it disagrees with the entries stored, so a
    // test can build a header that contradicts its map.
    f.color_map_length = static_cast<uint16_t>(s.colormap_length >= 0 ? s.colormap_length : entries);
    f.color_map_entry_size = s.colormap_present ? 24 : 0;
    f.width = static_cast<uint16_t>(s.w);
    f.height = static_cast<uint16_t>(s.h);
    f.depth = static_cast<uint8_t>(s.bits);
    f.descriptor = static_cast<uint8_t>(s.descriptor);
    if (s.colormap_present)
        f.color_map = s.colormap;
    // A layout without an area gets a header and no pixel data, which also avoids indexing empty
    // vectors below.
    if (s.w > 0 && s.h > 0) {
        // 15-bit pixels take two bytes, but 15 / 8 would give one.
        const int bpp = s.bits == 15 ? 2 : s.bits / 8;
        const size_t row = static_cast<size_t>(s.w) * bpp;
        std::vector<uint8_t> stored(top_down.size());
        for (int y = 0; y < s.h; y++) {
            // Without bit 0x20 the file starts with the bottom row: for h = 4, stored row 0 comes
            // from picture row 3.
            int src = (s.descriptor & 0x20) ? y : s.h - 1 - y;
            std::memcpy(&stored[y * row], &top_down[src * row], row);
        }
        f.data = s.type >= 9 ? tga_rle(stored.data(), static_cast<size_t>(s.w) * s.h, bpp) : stored;
    }
    return tarn::tga_file(f);
}

std::vector<uint8_t> make_pcx(int w, int h, int bytes_per_line, const std::vector<uint8_t>& pixels,
                              const std::vector<uint8_t>& palette)
{
    std::vector<uint8_t> f(128, 0);
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = 8;
    // The header holds the last column and row, not the size, so a width of 5 is stored as 4.
    f[8] = static_cast<uint8_t>(w - 1);
    f[9] = static_cast<uint8_t>((w - 1) >> 8);
    f[10] = static_cast<uint8_t>(h - 1);
    f[11] = static_cast<uint8_t>((h - 1) >> 8);
    f[65] = 1;
    f[66] = static_cast<uint8_t>(bytes_per_line);
    f[67] = static_cast<uint8_t>(bytes_per_line >> 8);
    for (int y = 0; y < h; y++) {
        // Each line is padded with zeros to bytes_per_line and encoded on its own, so no run
        // crosses into the next line. A run may still join trailing zero pixels to the padding.
        std::vector<uint8_t> line(bytes_per_line, 0);
        std::memcpy(line.data(), &pixels[static_cast<size_t>(y) * w], w);
        for (size_t i = 0; i < line.size();) {
            size_t run = 1;
            while (i + run < line.size() && run < 63 && line[i + run] == line[i])
                run++;
            // A byte of 0xC0 or more would be read as a run count, so even a single one is written
            // as a run of one: 0xC5 becomes 0xC1 0xC5. The count has six bits, hence the limit of
            // 63.
            if (run > 1 || line[i] >= 0xC0) {
                f.push_back(static_cast<uint8_t>(0xC0 | run));
                f.push_back(line[i]);
            } else {
                f.push_back(line[i]);
            }
            i += run;
        }
    }
    // This marker byte comes directly before the palette and announces it to a reader that looks
    // back from the end of the file.
    f.push_back(12);
    f.insert(f.end(), palette.begin(), palette.end());
    return f;
}

bool have(const char* program)
{
    return access(program, X_OK) == 0;
}

std::vector<uint8_t> im_rgba(const std::string& path)
{
    tarn::scratch_dir tmp;
    tarn::run_result r = tarn::run(CONVERT, {"-auto-orient", path, "-depth", "8", "rgba:-"}, tmp.path());
    if (r.exit_code != 0)
        return {};
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::string im_size(const std::string& path)
{
    tarn::scratch_dir tmp;
    tarn::run_result r = tarn::run(CONVERT, {path, "-format", "%w %h", "info:"}, tmp.path());
    return r.exit_code == 0 ? r.out : std::string();
}

bool parse_pnm(const std::string& bytes, int* w, int* h, std::vector<uint8_t>* rgb, int* maxval_out)
{
    std::istringstream in(bytes);
    std::string magic;
    // Stays 0 when the header breaks off early, so the range check below refuses it. *w and *h may
    // already be overwritten by then, while *rgb is untouched on failure.
    int maxval = 0;
    in >> magic >> *w >> *h >> maxval;
    if ((magic != "P6" && magic != "P5") || maxval < 1 || maxval > 255 || *w < 1 || *h < 1)
        return false;
    if (maxval_out)
        *maxval_out = maxval;
    // Exactly one whitespace byte separates the header from the samples; skipping more could
    // swallow samples that look like blanks.
    in.get();
    const int channels = magic == "P6" ? 3 : 1;
    std::vector<uint8_t> data(static_cast<size_t>(*w) * *h * channels);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (in.gcount() != static_cast<std::streamsize>(data.size()))
        return false;
    if (channels == 3) {
        *rgb = std::move(data);
    } else {
        rgb->clear();
        for (uint8_t v : data)
            rgb->insert(rgb->end(), {v, v, v});
    }
    return true;
}

bool netpbm_rgb(const char* program, const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb,
                int* maxval)
{
    tarn::scratch_dir tmp;
    tarn::run_result r = tarn::run(program, {path}, tmp.path());
    return r.exit_code == 0 && parse_pnm(r.out, w, h, rgb, maxval);
}

} // namespace bmt

namespace bmt {

std::vector<uint8_t> make_qani(int version, int w, int h, int bits, int fps,
                               const std::vector<std::vector<uint8_t>>& frames,
                               const std::vector<std::vector<uint8_t>>& palettes)
{
    std::vector<uint8_t> f = {'Q', 'A', 'N', 'I'};
    put_u32(&f, static_cast<uint32_t>(version));
    put_u32(&f, static_cast<uint32_t>(w));
    put_u32(&f, static_cast<uint32_t>(h));
    put_u32(&f, static_cast<uint32_t>(bits));
    put_u32(&f, static_cast<uint32_t>(fps));
    put_u32(&f, static_cast<uint32_t>(frames.size()));
    // The table has 8 bytes per frame, offset then size, and is filled in as the frames are
    // appended. With two frames it starts at byte 28 and the first frame's data at 44.
    const size_t table = f.size();
    f.resize(f.size() + 8 * frames.size());
    for (size_t n = 0; n < frames.size(); n++) {
        std::vector<uint8_t> data;
        // The palette leads the frame's data and counts towards its size in the table. A frame
        // without one gets 768 bytes of its own index.
        if (bits == 8)
            data = n < palettes.size() ? palettes[n] : std::vector<uint8_t>(768, static_cast<uint8_t>(n));
        if (version >= 2) {
            std::vector<uint8_t> packed = tga_rle(frames[n].data(), static_cast<size_t>(w) * h, bits / 8);
            data.insert(data.end(), packed.begin(), packed.end());
        } else {
            data.insert(data.end(), frames[n].begin(), frames[n].end());
        }
        uint32_t offset = static_cast<uint32_t>(f.size());
        for (int i = 0; i < 4; i++) {
            // Written by index, since appending a frame can move the vector's storage.
            f[table + 8 * n + i] = static_cast<uint8_t>(offset >> (8 * i));
            f[table + 8 * n + 4 + i] = static_cast<uint8_t>(data.size() >> (8 * i));
        }
        f.insert(f.end(), data.begin(), data.end());
    }
    return f;
}

std::vector<uint8_t> make_qbm(uint32_t version, uint32_t w, uint32_t h, uint32_t format_code, uint32_t fps,
                              uint32_t frames, uint32_t extra_mips, const std::vector<uint16_t>& pixels)
{
    std::vector<uint8_t> f = {'.', 'q', 'b', 'm'};
    // With the four magic bytes these seven words make a 32-byte header.
    for (uint32_t v : {version, w, h, format_code, fps, frames, extra_mips})
        put_u32(&f, v);
    for (uint16_t p : pixels)
        put_u16(&f, p);
    return f;
}

} // namespace bmt
