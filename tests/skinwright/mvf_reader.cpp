/*
 * Parses a movement file held in memory into a plain struct, front to back in one pass. A
 * bounds-checked cursor copies the fields and remembers a failure, so a run of reads can be tested
 * once afterwards. Key counts are compared with the bytes left before the key vectors are sized by
 * them. Success needs the last byte consumed; on false the struct may be partly filled.
 */
#include "tests/skinwright/mvf_reader.h"

#include <cstring>

namespace mvf {

namespace {

class cursor {
public:
    explicit cursor(const std::vector<uint8_t>& b) : bytes_(b) {}
    bool take(void* out, size_t n)
    {
        // pos_ stays within the size, so this subtraction cannot wrap, while pos_ + n could. After
        // one failure even a read that would fit is refused.
        if (failed_ || n > bytes_.size() - pos_) {
            failed_ = true;
            return false;
        }
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    template <typename T> T get()
    {
        // A failed take leaves this zero untouched, so the caller gets 0.
        T v{};
        take(&v, sizeof(v));
        return v;
    }
    bool failed() const { return failed_; }
    size_t left() const { return bytes_.size() - pos_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace

bool read(const std::vector<uint8_t>& bytes, file* f)
{
    cursor in(bytes);
    char magic[4];
    if (!in.take(magic, 4) || std::memcmp(magic, "QMVF", 4) != 0)
        return false;
    f->version = in.get<uint32_t>();
    f->start = in.get<int32_t>();
    f->end = in.get<int32_t>();
    in.take(f->root_rotation, sizeof(f->root_rotation));
    in.take(f->root_translation, sizeof(f->root_translation));
    uint32_t count = in.get<uint32_t>();
    f->rotation_total = in.get<uint32_t>();
    f->position_total = in.get<uint32_t>();
    if (in.failed() || f->version != 5 || count > 50)
        return false;
    f->bones.resize(count);
    for (bone& b : f->bones) {
        b.weight = in.get<uint8_t>();
        uint32_t r = in.get<uint32_t>();
        // A key is 4 + 3 x 8 + 2 = 30 bytes. The 64-bit product keeps a huge count from wrapping
        // past the check and into resize.
        if (in.failed() || r * 30ull > in.left())
            return false;
        b.rotations.resize(r);
        for (rot_key& k : b.rotations) {
            k.time = in.get<int32_t>();
            in.take(k.value, 8);
            in.take(k.a, 8);
            in.take(k.b, 8);
            k.ease_in = in.get<uint8_t>();
            k.ease_out = in.get<uint8_t>();
        }
        uint32_t p = in.get<uint32_t>();
        // Here a key is 4 + 3 x 12 = 40 bytes.
        if (in.failed() || p * 40ull > in.left())
            return false;
        b.positions.resize(p);
        for (pos_key& k : b.positions) {
            k.time = in.get<int32_t>();
            in.take(k.value, 12);
            in.take(k.in, 12);
            in.take(k.out, 12);
        }
    }
    f->ramp_in = in.get<int32_t>();
    f->ramp_out = in.get<int32_t>();
    for (tag& t : f->tags) {
        // The 256th byte stays zero and ends a name that fills all 255.
        char name[256] = {};
        in.take(name, 255);
        t.name = name;
        t.time = in.get<int32_t>();
    }
    uint32_t moving = in.get<uint32_t>();
    f->facial_frames = in.get<uint32_t>();
    f->facial = f->facial_frames != 0;
    if (in.failed() || (!f->facial && moving != 0) || moving * (4ull + 12ull * f->facial_frames) > in.left())
        return false;
    for (uint32_t i = 0; i < moving; i++) {
        f->moving_vertices.push_back(in.get<uint32_t>());
        std::vector<float> track(static_cast<size_t>(f->facial_frames) * 3);
        in.take(track.data(), track.size() * 4);
        f->tracks.push_back(std::move(track));
    }
    return !in.failed() && in.left() == 0;
}

} // namespace mvf
