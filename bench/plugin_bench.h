// What the plug-in export benchmarks share: the command line's module and work folder,
// the module loaded as the host loads it, a run timed after a sync, the peer's
// export through assimp, the check of the files a side's last timed run wrote, and
// the process's peak memory.
#pragma once

#include "bench/paired.h"
#include "platform/maxsdk/maxsdk.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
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

// The bytes of the file `name`; empty when it cannot be read.
inline std::string bytes_of(const std::string& name)
{
    std::string bytes;
    if (FILE* fp = std::fopen(name.c_str(), "rb")) {
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
            bytes.append(chunk, got);
        std::fclose(fp);
    }
    return bytes;
}

// The bytes of a binary glTF that its document defines: the header, the JSON chunk
// and the bytes of every buffer view in the binary chunk. Bytes between the views are
// left out: assimp leaves some of them unset (it gives a skin's joint indices twice
// the room they fill), so they differ from one export to the next. Anything that is
// not a binary glTF it can read is answered whole.
inline std::string glb_defined_bytes(const std::string& file)
{
    if (file.size() < 20 || file.compare(0, 4, "glTF") != 0)
        return file;
    uint32_t json_length = 0;
    std::memcpy(&json_length, file.data() + 12, 4);
    const size_t bin = 20 + size_t{ json_length } + 8;  // the binary chunk's first byte
    if (bin > file.size())
        return file;
    const std::string json = file.substr(20, json_length);
    const size_t views = json.find("\"bufferViews\":[");
    if (views == std::string::npos)
        return file;
    const size_t views_end = json.find(']', views);  // a view holds no array
    std::string defined = file.substr(0, bin);
    for (size_t at = json.find('{', views); at < views_end; at = json.find('{', at)) {
        const size_t end = json.find('}', at);
        const std::string view = json.substr(at, end - at);
        auto number = [&view](const char* key) {
            const size_t k = view.find(key);
            return k == std::string::npos ? 0LL : std::atoll(view.c_str() + k + std::strlen(key));
        };
        const long long offset = number("\"byteOffset\":"), length = number("\"byteLength\":");
        if (offset < 0 || length < 0 || static_cast<unsigned long long>(offset + length) > file.size() - bin)
            return file;
        defined.append(file, bin + static_cast<size_t>(offset), static_cast<size_t>(length));
        at = end;
    }
    return defined;
}

// The check of the files a side writes on every run (an export writes the same bytes
// each time): before the last timed pair each is moved aside as "<name>.before"; after
// it, each must be there again, written by that pair, with the bytes of the one moved
// aside (of a binary glTF, those its document defines: glb_defined_bytes).
inline run_check files_check(std::vector<std::string> names)
{
    return { [names] {
                for (const std::string& name : names)
                    std::rename(name.c_str(), (name + ".before").c_str());
            },
             [names] {
                 for (const std::string& name : names) {
                     const std::string before = name + ".before", last = bytes_of(name), kept = bytes_of(before);
                     std::remove(before.c_str());
                     if (access(name.c_str(), F_OK) != 0)
                         return "it did not write " + name;
                     if (last.empty() || glb_defined_bytes(last) != glb_defined_bytes(kept))
                         return text_of("its %s (%zu bytes) is not the one its run before wrote (%zu bytes)",
                                        name.c_str(), last.size(), kept.size());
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
