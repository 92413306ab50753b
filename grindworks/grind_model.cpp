// Model mode: for the input named on the command line, register its directory, load
// the exported static mesh, build a LOD render block for every top-level submesh and
// write the ".q3m" beside the source; then release everything before the next input.
#include "grindworks/grind_mesh.h"

#include "grindworks/grindworks.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstring>

namespace {

// The extensions that an input's directory is registered with: those of the root.

const char* const LEVEL_NAMES[MESH_MAX_LODS] = { "base mesh", "medium detail", "low detail" };

mesh_file* grind_model = nullptr;

void free_blocks(lod_mesh** blocks, int count)
{
    for (int i = 0; i < count; i++) {
        lod_mesh_free(blocks[i]);
        blocks[i] = nullptr;
    }
}

// Builds the LOD render block of top-level list i; null when a level is missing
// (reported on the console) or the builder refuses a level (reported in the log).
lod_mesh* build_block(const mesh_file* mesh, int i, bool flag16)
{
    const submesh_lod_list& list = mesh->lod_lists[i];
    auto* lod = new lod_mesh;
    for (int j = 0; j < list.num_levels; j++) {
        if (!list.levels[j]) {
            grind_log_printf("LOD level '%s' not found!\n", LEVEL_NAMES[j]);
            lod_mesh_free(lod);
            return nullptr;
        }
        lod_level* level = grind_chunk_lod(mesh, GRIND_FACE_LIMIT, j, false, i, true);
        if (!level) {
            lod_mesh_free(lod);
            return nullptr;
        }
        if (flag16)
            level->flags |= LOD_LEVEL_FLAG16;
        lod->levels[j] = level;
        lod->num_levels = j + 1;
        lod->distances[j] = j == 0 ? 0.0f : list.distances[j - 1];
    }
    const submesh* base = list.levels[0];
    lod->center = base->center;
    lod->radius = base->radius;
    lod->box_min = base->box_min;
    lod->box_max = base->box_max;
    return lod;
}

// Makes the index name the files of the model's own folder for the model and its
// further level files, so that a file of the same name in the working folder (which
// is registered first) is not converted in its place.
void claim_model_names(const char* base, int id)
{
    char stem[GRIND_NAME_SIZE];
    file_strip_extension(stem, base);
    const char* ext = file_get_extension(base);
    char name[GRIND_NAME_SIZE + 8];
    for (const char* suffix : { "", "_b", "_c", "_d" }) {
        std::snprintf(name, sizeof(name), "%s%s%s", stem, suffix, ext);
        str_to_lower(name);
        if (file_index_entry* entry = file_index_find(name))
            entry->path_id = id;
    }
}

} // namespace

bool grind_convert_models()
{
    bool ok = true;
    for (int i = 0; i < grind_num_input_files; i++) {
        const char* name = grind_input_files[i];
        grind_log_printf(" ****************************************\n");
        grind_log_printf(" %s\n", name);
        if (!grind_register_dir_and_convert(name))
            ok = false;
        grind_log_printf("\n");
        // no bitmap of one model survives into the next
        bm_close();
        bm_init();
    }
    int faces, start, end;
    grind_get_stats(&faces, &start, &end);
    float growth = start > 0 ? static_cast<float>(end - start) / static_cast<float>(start) * 100.0f : 0.0f;
    grind_log_printf("Converted (%d) faces with (%d) vertices - resulting in (%d) ending vertices, a growth of %.2f%%\n",
                     faces, start, end, growth);
    return ok;
}

bool grind_register_dir_and_convert(const char* name)
{
    // a pipe or a device is never read (it could wait for ever)
    win32_file_status status;
    bool exists = win32_stat(name, &status) == 0;
    if (exists && !status.is_file) {
        grind_log_printf("Error loading q3d file: %s is not a regular file\n", name);
        return false;
    }
    char path[GRIND_NAME_SIZE];
    std::snprintf(path, sizeof(path), "%s", name);
    file_normalize_slashes(path);
    char* slash = std::strrchr(path, '\\');
    const char* base = path;
    if (slash) {
        *slash = 0;
        base = slash + 1;
        if (!exists) {
            // the file named is the one converted: never one of its name elsewhere
            grind_log_printf("Error loading q3d file: %s does not exist\n", name);
            return false;
        }
        int id = path[0] ? file_add_path(path, GRIND_KNOWN_EXTENSIONS, 0) : 0;
        if (id >= 0)
            claim_model_names(base, id);
    } else if (!exists) {
        // a name without a folder may still come from a package of the working folder
        file_object probe;
        if (probe.open(base, FILE_MODE_READ, FILE_ALL_PATHS) != 0) {
            grind_log_printf("Error loading q3d file: %s does not exist\n", name);
            return false;
        }
        probe.close();
    }
    bool is_character = mesh_get_file_kind(base) != MESH_KIND_STATIC;
    // The engine keeps a model by its file name, at most MESH_FILE_NAME_SIZE - 1
    // characters; a character's further level files ("_b") are two longer.
    size_t extension = std::strlen(file_get_extension(base));
    size_t longest = MESH_FILE_NAME_SIZE - 1 - extension - (is_character ? 2 : 0);
    if (std::strlen(base) - extension > longest) {
        grind_log_printf("Error loading q3d file: the name %s is too long (at most %d characters before %s)\n",
                         base, static_cast<int>(longest), file_get_extension(base));
        return false;
    }
    int result = grind_convert_model(base, base, is_character);
    return result == GRIND_MODEL_WRITTEN || result == GRIND_MODEL_SKIPPED;
}

int grind_convert_model(const char* name, const char* output_base, bool /*is_character*/)
{
    // the second and third levels of a character are converted with their base file
    if (str_find_nocase(name, "_b.") || str_find_nocase(name, "_c."))
        return GRIND_MODEL_SKIPPED;
    if (grind_setting_matches(grind_two_sided_model, name))
        grind_set_two_sided_input();

    grind_log_printf("Loading q3d file ...\n");
    int kind = mesh_get_file_kind(name);
    char output_name[GRIND_NAME_SIZE + 8];
    std::snprintf(output_name, sizeof(output_name), "%s", output_base);
    file_change_extension(output_name, output_base, kind == MESH_KIND_STATIC ? ".q3m" : ".q3c");

    if (kind == MESH_KIND_CHARACTER)
        return grind_convert_character(name, output_name);
    grind_model = kind == MESH_KIND_STATIC ? mesh_load(name) : nullptr;
    if (!grind_model) {
        grind_log_printf("Error loading q3d file!\n");
        grind_release_model();
        return GRIND_MODEL_STOPPED;
    }
    grind_set_model_mesh(grind_model);
    int faces = 0;
    for (int i = 0; i < grind_model->num_lod_lists; i++)
        faces += grind_model->lod_lists[i].levels[0] ? grind_model->lod_lists[i].levels[0]->num_faces : 0;
    if (faces == 0) {
        // a mesh without faces (or whose every mesh names itself as its own level of
        // detail) would convert into an empty file
        grind_log_printf("Error loading q3d file: %s has no faces to convert. Nothing written.\n", name);
        grind_release_model();
        return GRIND_MODEL_STOPPED;
    }

    file_object source;
    if (!source.find(name, FILE_ALL_PATHS)) {
        grind_log_printf("Could not find source file!\n");
        grind_release_model();
        return GRIND_MODEL_STOPPED;
    }
    int path_id = source.get_path_id();
    if (!grind_check_output_writable(output_name, path_id)) {
        grind_release_model();
        return GRIND_MODEL_STOPPED;
    }

    int count = grind_model->num_lod_lists;
    std::vector<lod_mesh*> blocks(static_cast<size_t>(count), nullptr);
    bool flag16 = grind_setting_matches(grind_flag16_model, output_name);
    for (int i = 0; i < count; i++) {
        blocks[i] = build_block(grind_model, i, flag16);
        if (!blocks[i]) {
            free_blocks(blocks.data(), i);
            grind_release_model();
            return GRIND_MODEL_STOPPED;
        }
    }
    int written = grind_write_q3m(output_name, grind_model, blocks.data(), path_id);
    if (!written)
        grind_log_printf("**************************\nTHERE WERE ERRORS CONVERTING (%s)\n**************************\n",
                         output_name);
    free_blocks(blocks.data(), count);
    grind_release_model();
    return written ? GRIND_MODEL_WRITTEN : GRIND_MODEL_WRITE_FAILED;
}

bool grind_check_output_writable(const char* output_name, int path_id)
{
    // The file tested is the one that will be written.
    char dir[FILE_PATH_SIZE];
    file_get_path_dir(path_id, dir);
    char path[FILE_PATH_SIZE + GRIND_NAME_SIZE + 2];
    size_t n = std::strlen(dir);
    std::snprintf(path, sizeof(path), "%s%s%s", dir, n > 0 && dir[n - 1] == '\\' ? "" : "\\", output_name);
    // decided from the file's mode, as every writer decides it: root is refused too
    win32_output_verdict verdict = win32_check_output(path);
    if (verdict == WIN32_OUTPUT_READ_ONLY) {
        grind_log_printf("Error opening output file (%s). Make sure file is not read-only!\n", path);
        return false;
    }
    if (verdict != WIN32_OUTPUT_WRITABLE) {
        grind_log_printf("Error opening output file (%s): %s\n", path, win32_output_reason(verdict, 0));
        return false;
    }
    return true;
}

void grind_release_model()
{
    grind_model = nullptr;
    grind_set_model_mesh(nullptr);
    mesh_free_all();
}
