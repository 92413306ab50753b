// Fuzz target: the modelling-host stand-in's scene description reader on any text.
// Whatever the text, nothing may crash, hang or read out of bounds; a refusal names a
// line of the text, and a text that loads builds the same scene again from an empty
// one.
#include "fuzz/fuzz_support.h"

#include "platform/maxsdk/maxsdk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Totals that two loads of one text must agree on. Names, transforms and parent links are not
// compared, so a match means equal counts, not equal scenes.
struct scene_shape {
    int nodes, selected, materials;
};

// Counts the current scene through the global interface, so call it before max_host::reset()
// empties that scene.
scene_shape shape()
{
    Interface* ip = GetCOREInterface();
    scene_shape s{ 0, ip->GetSelNodeCount(), 0 };
    // every node below the root, depth first
    std::vector<INode*> open = { ip->GetRootNode() };
    // An explicit stack keeps deeply nested parents off the call stack. With b and s under the
    // root and d under b, s is popped before b, d is found last, and nodes ends at 3; the root is
    // never counted.
    while (!open.empty()) {
        INode* n = open.back();
        open.pop_back();
        for (int i = 0; i < n->NumberOfChildren(); i++) {
            INode* child = n->GetChildNode(i);
            s.nodes++;
            if (child->GetMtl())
                s.materials++;
            // The result is dropped: the call is here to run the transform code on each node.
            child->GetNodeTM(0);
            open.push_back(child);
        }
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built with its length, so zero bytes inside the input stay in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The scene is global to the process, so whatever an earlier run left must go first.
    max_host::reset();
    max_host::scene_options options;
    std::string error;
    if (!max_host::load_scene_text(text, &options, &error)) {
        int line = 0;
        if (std::sscanf(error.c_str(), "scene line %d: ", &line) != 1 || line < 1 ||
            line > 1 + std::count(text.begin(), text.end(), '\n'))
            std::abort();
        max_host::reset();
        return 0;
    }
    const scene_shape first = shape();
    max_host::reset();
    // Nodes left over here would be counted again in the second shape.
    if (GetCOREInterface()->GetRootNode()->NumberOfChildren() != 0)
        std::abort();
    // The same text was accepted a moment ago, so a refusal now means the result depends on
    // earlier state. This load also covers the call without options.
    if (!max_host::load_scene_text(text, nullptr, &error))
        std::abort();
    const scene_shape again = shape();
    if (again.nodes != first.nodes || again.selected != first.selected || again.materials != first.materials)
        std::abort();
    max_host::reset();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include <cstring>
#include <vector>

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    // The terminating zero is left out of the seed.
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    return fuzz_write_seed(dir, "sample.txt",
                           text("# sample\n"
                                "material stone standard \"c:\\my maps\\stone.tga\" two_sided transparency additive\n"
                                "material glass extended glass.tga shader 0.5 0.25 reflection env.tga 0.4\n"
                                "material both multi stone - glass\n"
                                "node base\n  object mesh\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                                "  tvertex 0 0\n  tvertex 1 0\n  tvertex 0 1\n"
                                "  face 0 1 2 smooth 3 matid 2 tface 0 1 2\n  material both\n"
                                "  position 1 2 3\n  rotation 0 0 1 90\n  scale 2 2 2\n"
                                "  prop LOD1 = base_low, 30\n"
                                "node top parent base\n  object dummy\n  hidden\n"
                                "node ball\n  object sphere 5 8\nselect top base\naxis local\n"
                                "suppress_prompts\ncancel_at 3\n")) &&
           fuzz_write_seed(dir, "shapes.txt",
                           text("node b\n  object box 2 2 2\nnode s\n  object sphere 3\nnode d parent b\n"
                                "  object dummy\nselect d\n"));
}
#endif
