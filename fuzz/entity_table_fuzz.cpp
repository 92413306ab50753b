// Fuzz target: the converter's entity table reader on any text. The bytes become
// data/tables/entity.tbl in a scratch folder that is the working directory. Whatever
// the text, the table holds at most its 512 entries, each a non-empty lower-case name
// that is no ".q3d" file, with 0 to 2 distances, and looking a name up finds the
// first entry of that name.
#include "fuzz/fuzz_support.h"

#include "grindworks/grindworks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string folder;

void remove_folder()
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void start_once()
{
    if (!folder.empty())
        return;
    char pattern[] = "/tmp/tarn-fuzz-entity-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    folder = pattern;
    std::atexit(remove_folder);
    std::filesystem::create_directories(folder + "/data/tables");
    // the reader reports names it passes over on the console
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    if (chdir(folder.c_str()) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    start_once();
    FILE* fp = std::fopen("data/tables/entity.tbl", "wb");
    if (!fp)
        return 0;
    if (size)
        std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    grind_read_entity_table();
    if (grind_num_entities < 0 || grind_num_entities > GRIND_MAX_ENTITIES)
        std::abort();
    for (int i = 0; i < grind_num_entities; i++) {
        const grind_entity& e = grind_entities[i];
        size_t length = strnlen(e.name, sizeof(e.name));
        if (length == 0 || length == sizeof(e.name) || std::strstr(e.name, ".q3d"))
            std::abort();
        for (size_t k = 0; k < length; k++)
            if (e.name[k] >= 'A' && e.name[k] <= 'Z')
                std::abort();
        if (e.num_distances < 0 || e.num_distances > 2)
            std::abort();
        const grind_entity* found = grind_find_entity(e.name);
        if (!found || found > &e || std::strcmp(found->name, e.name) != 0)
            std::abort();
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include <vector>

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    return fuzz_write_seed(dir, "guard.tbl",
                           text("$Name: Guard\r\n$Q3D Filename: guard.qcm\r\n$LOD Distances: {12.5, 30, 40}\r\n"
                                "$lod distances: 1 2\r\n")) &&
           fuzz_write_seed(dir, "mixed.tbl",
                           text("// $lod distances: 1 2\n$q3d filename: crate.q3d\n$lod distances: 5\n"
                                "$q3d filename: \"Ogre.qcm\"\n$q3d filename: bat.qcm\n$lod distances: (7) (9)\n"
                                "$q3d filename: x $lod distances: 3\n"));
}
#endif
