// What the plug-in export benchmarks share: the command line's module and work folder,
// the module loaded as the host loads it, a run timed after a sync, the peer's
// export through assimp, the check of the files every run of a side wrote, and
// the process's peak memory.
#pragma once

#include "bench/paired.h"
#include "platform/maxsdk/maxsdk.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace tarn_bench {

// The full path of the plug-in module at `module` in `module_path` (taken before the
// work folder is entered), then the work folder `work` entered; false, the reason
// printed, when either fails.
inline bool enter_work_folder(const char* module, const char* work, char (&module_path)[4096])
{
    if (!realpath(module, module_path)) {
        std::fprintf(stderr, "no plug-in at %s\n", module);
        return false;
    }
    if (chdir(work) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", work);
        return false;
    }
    return true;
}

// Loads the module into `plugin`; false, the loader's reason printed, when it fails.
inline bool load_plugin(max_host::plugin_module& plugin, const char* module_path)
{
    if (plugin.load(module_path))
        return true;
    std::fprintf(stderr, "%s\n", plugin.error().c_str());
    return false;
}

// The seconds that `work` takes, after a sync outside the clock so that no run pays
// for the writes of the one before.
template <class F>
double seconds_after_sync(F&& work)
{
    sync();
    return seconds_of(work);
}

// The peer's export: the scene that `prepare` makes, written by assimp as binary
// glTF to `file` and freed; the process ends when the export fails.
template <class Prepare>
void assimp_export(Assimp::Exporter& assimp, Prepare&& prepare, const char* file)
{
    aiScene* scene = prepare();
    if (assimp.Export(scene, "glb2", file) != aiReturn_SUCCESS) {
        std::fprintf(stderr, "assimp export failed: %s\n", assimp.GetErrorString());
        std::exit(1);
    }
    delete scene;
}

// The bytes of the file `name` into `bytes` (emptied first; its room is kept, so a
// block of that size is made once, not between every two runs); empty when it
// cannot be read.
inline void bytes_into(const std::string& name, std::string* bytes)
{
    bytes->clear();
    if (FILE* fp = std::fopen(name.c_str(), "rb")) {
        static char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
            bytes->append(chunk, got);
        std::fclose(fp);
    }
}

// The bytes of a binary glTF that its document defines: the header, the JSON chunk
// and the bytes of every buffer view in the binary chunk. Bytes between the views are
// left out: assimp leaves some of them unset (it gives a skin's joint indices twice
// the room they fill), so they differ from one export to the next. Anything that is
// not a binary glTF it can read is answered whole. Written into `defined` (emptied
// first, its room kept).
inline void glb_defined_into(const std::string& file, std::string* defined)
{
    defined->clear();
    if (file.size() < 20 || file.compare(0, 4, "glTF") != 0) {
        defined->append(file);
        return;
    }
    uint32_t json_length = 0;
    std::memcpy(&json_length, file.data() + 12, 4);
    const size_t bin = 20 + size_t{ json_length } + 8;  // the binary chunk's first byte
    auto whole = [&] {
        defined->assign(file);
    };
    if (bin > file.size())
        return whole();
    const std::string_view json(file.data() + 20, json_length);
    const size_t views = json.find("\"bufferViews\":[");
    if (views == std::string::npos)
        return whole();
    const size_t views_end = json.find(']', views);  // a view holds no array
    defined->append(file, 0, bin);
    for (size_t at = json.find('{', views); at < views_end; at = json.find('{', at)) {
        const size_t end = json.find('}', at);
        const std::string_view view = json.substr(at, end - at);
        auto number = [&view](const char* key) {
            const size_t k = view.find(key);
            return k == std::string::npos ? 0LL : std::atoll(view.data() + k + std::strlen(key));
        };
        const long long offset = number("\"byteOffset\":"), length = number("\"byteLength\":");
        if (offset < 0 || length < 0 || static_cast<unsigned long long>(offset + length) > file.size() - bin)
            return whole();
        defined->append(file, bin + static_cast<size_t>(offset), static_cast<size_t>(length));
        at = end;
    }
}

// What a reader of a file's format makes of its bytes: what is wrong, empty when it
// reads them as the file that was written.
using file_reader = std::function<std::string(const std::string& bytes)>;

// The peer's reader: assimp reading a binary glTF back, with at least one mesh and
// vertices in each.
inline std::string assimp_reads(const std::string& bytes)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "glb");
    if (!scene)
        return text_of("assimp does not read it back: %s", importer.GetErrorString());
    if (scene->mNumMeshes == 0)
        return "assimp reads no mesh in it";
    for (unsigned m = 0; m < scene->mNumMeshes; m++)
        if (scene->mMeshes[m]->mNumVertices == 0)
            return text_of("assimp reads its mesh %u without vertices", m);
    return {};
}

// `reader`, after the file's digest (digest_of) must be `digests[*input]`, recorded
// from the exporter's output of each input as it stands: a file wrong in any byte in
// every run, the first run's of the input too, differs from it. An intended change of
// the output gets its new digests recorded (the message gives each).
inline file_reader recorded(std::vector<uint64_t> digests, const int* input, file_reader reader)
{
    return [digests, input, reader](const std::string& bytes) {
        const uint64_t got = digest_of(bytes.data(), bytes.size());
        const uint64_t want = digests.at(static_cast<size_t>(*input));
        if (got != want)
            return text_of("its digest of input %d is 0x%016llx, the recorded output's 0x%016llx", *input,
                           static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
        return reader(bytes);
    };
}

// The check of the files a side writes on every run (an export writes the same bytes
// each time from the same input): before every run each is removed; after it, each
// must be there again. The files of the first run on each input (`*input`, 0 to
// INPUTS - 1; the warm-up's is input 0's) must be read back by their format's reader
// (`reader`: the engine's loader of ours, assimp's of the peer's) and are kept; every
// later run's files must hold the bytes of its input's first (of a binary glTF, those
// its document defines: glb_defined_into). Copies of the check share what they keep.
inline run_check files_check(std::vector<std::pair<std::string, file_reader>> files, const int* input)
{
    // What the first run of each input wrote, and the blocks a check reads into,
    // kept between checks (a check that made and freed blocks of the files' size
    // between runs would change where the next run's blocks come from).
    struct kept {
        std::vector<std::vector<std::string>> first;  // by input, then file
        std::string bytes, defined;
    };
    auto state = std::make_shared<kept>();
    return { [files] {
                for (const auto& [name, reader] : files)
                    std::remove(name.c_str());
            },
             [files, state, input] {
                 const size_t k = static_cast<size_t>(*input);
                 if (state->first.size() <= k)
                     state->first.resize(k + 1);
                 std::vector<std::string>& first = state->first[k];
                 const bool warm_up = first.empty();
                 for (size_t i = 0; i < files.size(); i++) {
                     const auto& [name, reader] = files[i];
                     if (access(name.c_str(), F_OK) != 0)
                         return "it did not write " + name;
                     bytes_into(name, &state->bytes);
                     if (warm_up) {
                         const std::string wrong = reader(state->bytes);
                         if (!wrong.empty())
                             return text_of("its %s (%zu bytes): %s", name.c_str(), state->bytes.size(),
                                            wrong.c_str());
                         // another input's file must differ from input 0's
                         if (k > 0 && state->first[0].size() > i) {
                             glb_defined_into(state->bytes, &state->defined);
                             if (state->defined == state->first[0][i])
                                 return text_of("its %s of input %zu is the one of input 0", name.c_str(), k);
                         }
                         first.emplace_back();
                         glb_defined_into(state->bytes, &first.back());
                         continue;
                     }
                     glb_defined_into(state->bytes, &state->defined);
                     if (state->defined != first[i])
                         return text_of("its %s (%zu bytes) is not the one its first run on input %zu wrote (%zu "
                                        "bytes)",
                                        name.c_str(), state->bytes.size(), k, first[i].size());
                 }
                 return std::string();
             } };
}

// The process's peak resident memory so far, in KB.
inline long peak_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace tarn_bench
