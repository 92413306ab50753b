// A small skinned character built in the host with the skeletal modifier, for the
// tests, the fuzz seeds and the benchmark: a tube of rings on a chain of bones, each
// ring weighted to its two nearest bones, the bones turning over the animation range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Skinwright;
class INode;

namespace skin_sample {

struct character {
    Skinwright* mod = nullptr;  // owned by the host (freed by max_host::reset)
    INode* mesh = nullptr;
};

// Resets the host and builds the tube: `rings` rings of `sides` vertices, `bones`
// bones, each with a rotation key every `key_every` frames over `frames` frames (and
// at the last). The modifier's panels are closed.
character build(int rings, int sides, int bones, int frames, int key_every = 0);
// Loads a scene text (the host is not reset) and puts the modifier on its node "body",
// the panels opened when asked, with the named bones added in order and their parents
// found. Without a modifier (`mod` null, the reason in `error`) when a step fails.
character on_scene_body(const char* scene, const std::vector<std::string>& bones, bool open_panels,
                        std::string* error);
// The ".qcm" bytes the modifier exports of it (empty when refused).
std::vector<uint8_t> qcm_bytes(character& c);
// The modifier's saved chunks.
std::vector<uint8_t> chunk_bytes(character& c);

} // namespace skin_sample
