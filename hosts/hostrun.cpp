// hostrun: the modelling host on the command line. Loads an export plug-in the way
// the host does, builds the scene from a text scene description, runs the export
// with scripted message-box answers and prints every message box. A modifier plug-in
// is driven instead by the scene's modifier directives (see modifier_directives).
//
//   hostrun <plug-in module> <scene file> <output file> [answers]
//
// The plug-in is a regular file; a name without a folder is taken from the working
// folder, never from the library path.
// answers: comma-separated, in the order the boxes come (yes, no, ok, cancel).
// Exit code 0 when the export answered 1, 1 when it answered 0, 2 when the plug-in
// or the scene could not be loaded.
#include "platform/maxsdk/maxsdk.h"
#include "platform/win32/win32_program.h"
#include "platform/win32/win32_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads a whole regular file (pipes, devices and folders are refused before opening)
// in pieces into room taken once for its size: "" when read, else why not. Scenes and
// chunk files have no size of their own: a file the memory cannot hold is refused as
// such, and a scene, which is text, at its first NUL byte.
std::string read_text(const char* name, std::string* text, bool scene)
{
    return win32_read_input(name, UINT64_MAX, text, scene);
}

// A chunk file is one modifier block, whose 6-byte header (u16 id, u32 size) comes
// first: a file that does not start with one is taken as its first bytes alone, which
// the loader refuses, and never read whole.
std::string read_chunk_file(const char* name, std::string* bytes)
{
    std::string why = win32_input_reason(name);
    if (!why.empty())
        return why;
    FILE* fp = win32_fopen(name, "rb");
    if (!fp)
        return std::strerror(errno);
    unsigned char head[6] = {};
    size_t got = std::fread(head, 1, sizeof head, fp);
    std::fclose(fp);
    if (got < sizeof head || (head[0] | head[1] << 8) != max_host::MODIFIER_BLOCK_CHUNK) {
        bytes->assign(reinterpret_cast<const char*>(head), got);
        return "";
    }
    return read_text(name, bytes, false);
}

bool file_exists(const std::string& name)
{
    struct stat status;
    return stat(win32_disk_path(name.c_str()).c_str(), &status) == 0;
}

// The plug-in's path as dlopen must get it: a name without a folder is one in the
// working folder (dlopen would search the library path for it). Only a regular file
// is loaded: a named pipe would hang the loader.
bool plugin_path(const char* name, std::string* path, std::string* error)
{
    *path = win32_disk_path(name);
    if (path->find('/') == std::string::npos)
        *path = "./" + *path;
    struct stat status;
    if (stat(path->c_str(), &status) != 0) {
        *error = "no such file";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    return true;
}

bool parse_answers(const std::string& list, std::vector<int>* answers)
{
    size_t pos = 0;
    while (pos <= list.size() && !list.empty()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos)
            end = list.size();
        int answer = max_host::parse_answer(list.substr(pos, end - pos).c_str());
        if (!answer)
            return false;
        answers->push_back(answer);
        pos = end + 1;
    }
    return true;
}

// Modifier plug-ins ------------------------------------------------------------------
//
// Lines of the scene file whose first word is a modifier directive are taken out of
// the scene description and run in order once the scene is built, against the
// modifier the module makes. Exports go through the modifier's own panel buttons and
// the save dialog, answered with the file named.

struct modifier_run {
    ClassDesc* desc = nullptr;
    Modifier* mod = nullptr;
    INode* node = nullptr;
    std::string output;
    std::vector<std::string> attach;
    bool all_written = true;
};

bool split_words(const std::string& line, std::vector<std::string>* words)
{
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#')
            break;
        if (c == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            words->push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = line.find_first_of(" \t\r", i);
        if (end == std::string::npos)
            end = line.size();
        words->push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// A number of a directive: the whole word, finite and within [low, high]. Every
// number a directive hands on is taken through here, so no conversion can leave its
// type's range.
bool number_in(const std::string& text, double low, double high, double* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != 0 || !std::isfinite(v) || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// A whole number of a directive within [low, high].
bool whole_in(const std::string& text, int low, int high, int* out)
{
    double v = 0;
    if (!number_in(text, low, high, &v) || v != std::floor(v))
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Pixels of the viewport directives: far beyond any window, well inside an int.
constexpr int MAX_PIXEL = 1000000;
// The largest viewport scale (pixels per inch) and spinner value a directive takes.
constexpr double MAX_VIEW_SCALE = 1e6;
constexpr double MAX_SPINNER = 1e6;

// The identity of the file an export of `name` writes (exactly the final name given),
// to tell whether the export replaced it: a file whose name differs only in case never
// counts as written.
std::string file_stamp(const std::string& name)
{
    struct stat status;
    if (stat(win32_output_path(name.c_str()).c_str(), &status) != 0)
        return "";
    return std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) + ":" +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

void open_panels(modifier_run& run)
{
    run.mod->BeginEditParams(GetCOREInterface(), 0, nullptr);
    run.node->EvalWorldState(GetCOREInterface()->GetTime());
}

void close_panels(modifier_run& run)
{
    if (run.mod) {
        max_host::set_sub_object_level(nullptr, 0);
        run.mod->EndEditParams(GetCOREInterface(), 0, nullptr);
    }
}

HWND mesh_page()
{
    return max_host::find_page("Mesh Parameters");
}

HWND motion_page()
{
    return max_host::find_page("MVF Parameters");
}

// The panel row of the bone whose node has this name: an enabled row of the mesh
// page whose bone is that node (rows show only the first 23 characters of a name,
// so two bones may show the same text); -1 when the modifier has no such bone.
int bone_row(const modifier_run& run, const std::string& name)
{
    INode* node = GetCOREInterface()->GetINodeByName(name.c_str());
    HWND page = mesh_page();
    if (!node || !run.mod)
        return -1;
    for (int i = 0; i < 50; i++)
        if (dialog_control* c = max_host::control_record(page, 1100 + i))
            if (c->enabled && run.mod->GetReference(1 + i) == node)
                return i;
    return -1;
}

// The mesh page's row of the bone a directive names; -1 when the modifier has no such bone.
int bone_row_of(const modifier_run& run, const std::vector<std::string>& w, size_t at)
{
    return at < w.size() ? bone_row(run, w[at]) : -1;
}

// The evaluated mesh below and through the modifier (its vertex selection included
// at the vertex level); null when the node's object is not a mesh.
const Mesh* evaluated_mesh(modifier_run& run)
{
    Object* obj = run.node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
    return obj && obj->ClassID() == TRIOBJ_CLASS_ID ? &static_cast<TriObject*>(obj)->mesh : nullptr;
}

// The first word from `first` on that names no node of the scene; empty when all do.
std::string unknown_node(const std::vector<std::string>& w, size_t first)
{
    for (size_t i = first; i < w.size(); i++)
        if (!GetCOREInterface()->GetINodeByName(w[i].c_str()))
            return w[i];
    return {};
}

ModContext* mod_context(modifier_run& run)
{
    for (int i = 0; i < run.node->NumModifiers(); i++)
        if (run.node->GetModifier(i) == run.mod)
            return run.node->GetModContext(i);
    return nullptr;
}

// The row's weight spinner after the modifier showed the selected vertices' weights:
// -1 when they differ.
int shown_weight(modifier_run& run, int row)
{
    run.mod->NotifyInputChanged(FOREVER, PART_SELECT, REFMSG_CHANGE, mod_context(run));
    dialog_control* c = max_host::control_record(mesh_page(), 1050 + row);
    return !c || c->indeterminate ? -1 : c->ivalue;
}

bool export_button(modifier_run& run, HWND page, int id, const std::string& name)
{
    std::string before = file_stamp(name);
    max_host::set_save_file_names({ name });
    max_host::set_picks({ run.attach });
    max_host::click(page, id);
    max_host::set_picks({});
    std::string after = file_stamp(name);
    bool written = !after.empty() && after != before;
    std::printf("export %s: %s\n", name.c_str(), written ? "written" : "no file");
    run.all_written = run.all_written && written;
    return true;
}

// Selects the listed vertices (sub-object level 1) as the artist's clicks would.
void select_vertices(modifier_run& run, const std::vector<int>& vertices)
{
    max_host::set_sub_object_level(run.mod, 1);
    run.mod->ClearSelection(1);
    ModContext* mc = mod_context(run);
    for (int v : vertices) {
        HitRecord hit;
        hit.nodeRef = run.node;
        hit.modContext = mc;
        hit.hitInfo = static_cast<ULONG>(v);
        run.mod->SelectSubComponent(&hit, TRUE, FALSE);
    }
}

// A vertex takes at most four bones: a weight for a fifth is left out by the
// modifier. The run names the selected vertices that did not take the bone.
void report_left_out_weights(modifier_run& run, int row, int wanted, const std::string& bone)
{
    const Mesh* mesh = evaluated_mesh(run);
    if (wanted <= 0 || !mesh || shown_weight(run, row) == wanted)
        return;
    std::vector<int> selected;
    for (int v = 0; v < mesh->getNumVerts() && v < mesh->vertSel.GetSize(); v++)
        if (mesh->vertSel[v])
            selected.push_back(v);
    std::string left;
    for (int v : selected) {
        select_vertices(run, { v });
        if (shown_weight(run, row) != wanted) {
            left += ' ';
            left += std::to_string(v);
        }
    }
    select_vertices(run, selected);
    shown_weight(run, row);
    if (!left.empty())
        std::printf("weight %s: left out by the modifier (four bones already) on vertices%s\n", bone.c_str(),
                    left.c_str());
}

std::string modifier_directive(modifier_run& run, const std::vector<std::string>& w)
{
    Interface* ip = GetCOREInterface();
    const std::string& d = w[0];
    auto node_named = [ip](const std::string& name) { return ip->GetINodeByName(name.c_str()); };
    if (d == "skin") {
        INode* node = w.size() == 2 ? node_named(w[1]) : nullptr;
        if (!node)
            return "skin needs a node";
        close_panels(run);
        run.mod = static_cast<Modifier*>(run.desc->Create(FALSE));
        run.node = node;
        max_host::add_modifier(node, run.mod);
        if (ip->GetSelNodeCount() == 0 || ip->GetSelNode(0) != node) {
            max_host::clear_selection();
            max_host::select(node);
        }
        open_panels(run);
        return {};
    }
    if (!run.mod && d != "load_chunks")
        return d + " before skin or load_chunks";
    if (d == "bones" || d == "drop_bones") {
        std::string unknown = unknown_node(w, 1);
        if (w.size() < 2 || !unknown.empty())
            return d + (w.size() < 2 ? " needs bone nodes" : ": no node named " + unknown);
        if (d == "drop_bones")
            for (size_t i = 1; i < w.size(); i++)
                if (bone_row(run, w[i]) < 0)
                    return "drop_bones: " + w[i] + " is not a bone of the modifier";
        max_host::set_picks({ std::vector<std::string>(w.begin() + 1, w.end()) });
        max_host::click(mesh_page(), d == "bones" ? 1150 : 1151);
        run.node->EvalWorldState(ip->GetTime());
        // The modifier keeps to its own limits (50 bones, no mesh of its own, no
        // name twice); what it did not take is said here.
        std::string left;
        for (size_t i = 1; i < w.size(); i++)
            if ((bone_row(run, w[i]) >= 0) != (d == "bones"))
                left += " " + w[i];
        if (!left.empty())
            std::printf("%s: left out by the modifier:%s\n", d.c_str(), left.c_str());
        return {};
    }
    if (d == "hierarchy" || d == "transforms" || d == "normalize") {
        if (w.size() != 1)
            return d + " takes nothing after it";
        max_host::click(mesh_page(), d == "hierarchy" ? 1154 : d == "transforms" ? 1153 : 1205);
        run.node->EvalWorldState(ip->GetTime());
        return {};
    }
    if (d == "attach") {
        std::string unknown = unknown_node(w, 1);
        if (!unknown.empty())
            return "attach: no node named " + unknown;
        run.attach.assign(w.begin() + 1, w.end());
        return {};
    }
    if (d == "weight" || d == "paint") {
        double percent = 0;
        int row = bone_row_of(run, w, 1);
        if (row < 0)
            return d + (w.size() < 2 ? " needs a bone of the modifier" : ": the modifier has no bone " + w[1]);
        if (w.size() < 3 || !number_in(w[2], 0, 100, &percent))
            return d + " needs a weight in percent, 0 to 100";
        if (w.size() < 4)
            return d + (d == "weight" ? " needs the vertices it weights" : " needs the pixels it paints");
        const Mesh* mesh = evaluated_mesh(run);
        int vertex_count = mesh ? mesh->getNumVerts() : 0;
        if (d == "weight") {
            std::vector<int> vertices;
            for (size_t i = 3; i < w.size(); i++) {
                int v = 0;
                if (!whole_in(w[i], 0, vertex_count - 1, &v))
                    return "weight: the mesh has no vertex " + w[i] + " (it has " + std::to_string(vertex_count) + ")";
                vertices.push_back(v);
            }
            select_vertices(run, vertices);
        } else {
            // paint: the vertices under each listed pixel, as clicks in the viewport
            if (w.size() % 2 != 1)
                return "paint needs pixels as x y pairs";
            max_host::set_sub_object_level(run.mod, 1);
            run.mod->ClearSelection(1);
            for (size_t i = 3; i + 1 < w.size(); i += 2) {
                int x = 0, y = 0;
                if (!whole_in(w[i], -MAX_PIXEL, MAX_PIXEL, &x) || !whole_in(w[i + 1], -MAX_PIXEL, MAX_PIXEL, &y))
                    return "paint: bad pixel " + w[i] + " " + w[i + 1] + " (whole numbers within +-" +
                           std::to_string(MAX_PIXEL) + ")";
                max_host::click_sub_objects(run.mod, run.node, IPoint2{ x, y }, true, false);
            }
        }
        max_host::type_spinner(mesh_page(), 1050 + row, static_cast<float>(percent));
        dialog_control* typed = max_host::control_record(mesh_page(), 1050 + row);
        int wanted = typed ? typed->ivalue : 0;
        run.node->EvalWorldState(ip->GetTime());
        report_left_out_weights(run, row, wanted, w[1]);
        return {};
    }
    if (d == "view") {
        double scale = 0;
        int x = 0, y = 0;
        if (w.size() != 4 || !number_in(w[1], 0, MAX_VIEW_SCALE, &scale) || !(scale > 0) ||
            !whole_in(w[2], -MAX_PIXEL, MAX_PIXEL, &x) || !whole_in(w[3], -MAX_PIXEL, MAX_PIXEL, &y))
            return "view needs a scale above 0 (pixels per inch, at most 1e6) and a centre pixel";
        max_host::viewport()->getGW()->set_view(static_cast<float>(scale), x, y);
        return {};
    }
    if (d == "motion") {
        // motion death|facial on|off, motion rate|ramp_in|ramp_out <n>, motion weight <bone> <percent>
        if (w.size() == 3 && (w[1] == "death" || w[1] == "facial") && (w[2] == "on" || w[2] == "off")) {
            int id = w[1] == "death" ? 1167 : 1166;
            dialog_control* c = max_host::control_record(motion_page(), id);
            if (c && c->checked != (w[2] == "on"))
                max_host::click(motion_page(), id);
            return {};
        }
        double v = 0;
        if (w.size() == 3 && (w[1] == "rate" || w[1] == "ramp_in" || w[1] == "ramp_out")) {
            // the panel's spinner holds whole numbers within its limits: a number it
            // would have to change is refused, never taken as another
            int id = w[1] == "rate" ? 1162 : w[1] == "ramp_in" ? 1158 : 1160;
            dialog_control* c = max_host::control_record(motion_page(), id);
            int n = 0;
            int low = c ? static_cast<int>(std::ceil(std::max<double>(c->min, -MAX_SPINNER))) : 0;
            int high = c ? static_cast<int>(std::floor(std::min<double>(c->max, MAX_SPINNER))) : 0;
            if (!c || !whole_in(w[2], low, high, &n))
                return "motion " + w[1] + " needs a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + " (not " + w[2] + ")";
            max_host::type_spinner(motion_page(), id, static_cast<float>(n));
            return {};
        }
        if (w.size() == 4 && w[1] == "weight") {
            int row = bone_row_of(run, w, 2);
            if (row < 0)
                return "motion weight: the modifier has no bone " + w[2];
            if (!number_in(w[3], 0, 100, &v))
                return "motion weight needs a weight in percent, 0 to 100";
            max_host::type_spinner(motion_page(), 1050 + row, static_cast<float>(v));
            return {};
        }
        return "motion needs death|facial on|off, rate|ramp_in|ramp_out <n> or weight <bone> <percent>";
    }
    if (d == "time") {
        int t = 0;
        if (w.size() != 2 || !whole_in(w[1], INT32_MIN, INT32_MAX, &t))
            return "time needs a tick (a whole number)";
        max_host::set_time(t);
        run.node->EvalWorldState(ip->GetTime());
        return {};
    }
    if (d == "export") {
        if (w.size() < 2 || w.size() > 3 || (w[1] != "qcm" && w[1] != "mvf"))
            return "export qcm|mvf [file]";
        std::string name = w.size() > 2 ? w[2] : run.output;
        if (w[1] == "mvf" && w.size() == 2) {
            size_t dot = name.find_last_of('.');
            name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".mvf";
        }
        return export_button(run, w[1] == "qcm" ? mesh_page() : motion_page(), w[1] == "qcm" ? 1152 : 1153, name)
                   ? std::string()
                   : "export failed";
    }
    if (d == "save_chunks") {
        if (w.size() != 2)
            return "save_chunks needs a file";
        ISave isave;
        if (!max_host::save_modifier(&isave, run.mod))
            return "the modifier could not save its chunks";
        // through the one output boundary, as every writer: a refused target is left
        // as it is, a failed write leaves nothing under the name
        win32_output_file out;
        if (!out.open(w[1].c_str()))
            return "cannot write " + w[1] + " (" + out.reason() +
                   (out.verdict() != WIN32_OUTPUT_WRITABLE ? "; not replaced)" : ")");
        if (!out.write(isave.bytes().data(), isave.bytes().size()) || !out.commit())
            return "cannot write " + w[1] + " (" + out.reason() + ")";
        std::printf("saved %zu bytes of chunks to %s\n", isave.bytes().size(), w[1].c_str());
        return {};
    }
    if (d == "load_chunks") {
        if (w.size() != 3)
            return "load_chunks needs a chunk file and a node";
        INode* node = node_named(w[2]);
        std::string bytes;
        if (!file_exists(w[1]))
            return "load_chunks: no chunk file " + w[1];
        if (std::string why = read_chunk_file(w[1].c_str(), &bytes); !why.empty())
            return "load_chunks: cannot read the chunk file " + w[1] + ": " + why;
        if (!node)
            return "load_chunks: no node named " + w[2];
        ILoad iload(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::string error;
        std::vector<std::string> unresolved;
        Modifier* loaded = max_host::load_modifier(&iload, &error, &unresolved);
        if (!loaded)
            return "load_chunks: " + error;
        for (const std::string& name : unresolved)
            std::printf("load_chunks: %s names node %s, which the scene does not have; its reference stays unset\n",
                        w[1].c_str(), name.c_str());
        close_panels(run);
        run.mod = loaded;
        run.node = node;
        max_host::add_modifier(node, loaded);
        max_host::clear_selection();
        max_host::select(node);
        open_panels(run);
        std::printf("loaded the modifier from %s onto %s\n", w[1].c_str(), node->GetName());
        return {};
    }
    return "unknown directive " + d;
}

bool is_modifier_directive(const std::string& word)
{
    static const char* const names[] = { "skin",   "bones", "drop_bones", "hierarchy", "transforms",  "normalize",
                                         "attach", "weight", "paint",     "view",      "motion",      "time",
                                         "export", "save_chunks", "load_chunks" };
    for (const char* n : names)
        if (word == n)
            return true;
    return false;
}

// Splits the modifier directives out of the scene text (their lines stay, empty, so
// line numbers hold); answers them with their line numbers.
std::vector<std::pair<int, std::vector<std::string>>> take_modifier_directives(std::string* text)
{
    std::vector<std::pair<int, std::vector<std::string>>> steps;
    std::istringstream in(*text);
    std::string line, kept;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        std::vector<std::string> words;
        if (split_words(line, &words) && !words.empty() && is_modifier_directive(words[0])) {
            steps.emplace_back(number, words);
            line.clear();
        }
        kept += line + "\n";
    }
    *text = kept;
    return steps;
}

int run_modifier(ClassDesc* desc, const max_host::plugin_module& module, const char* scene_name, std::string text,
                 const char* output, const std::vector<int>& answers)
{
    auto steps = take_modifier_directives(&text);
    max_host::reset();
    max_host::scene_options options;
    std::string error;
    if (!max_host::load_scene_text(text, &options, &error)) {
        std::fprintf(stderr, "hostrun: %s: %s\n", scene_name, error.c_str());
        return 2;
    }
    max_host::set_answers(answers);
    max_host::set_print_boxes(true);
    std::printf("plug-in: %s; modifier \"%s\" (%s)\n", module.description(), desc->ClassName(), desc->Category());
    std::fflush(stdout);
    modifier_run run;
    run.desc = desc;
    run.output = output;
    for (auto& [line, words] : steps) {
        std::string why = modifier_directive(run, words);
        std::fflush(stdout);
        if (!why.empty()) {
            std::fprintf(stderr, "hostrun: %s: line %d: %s\n", scene_name, line, why.c_str());
            close_panels(run);
            max_host::reset();
            return 2;
        }
    }
    close_panels(run);
    max_host::reset();
    return run.all_written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    win32_program_start("hostrun");
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: hostrun <plug-in module> <scene file> <output file> [answers]\n"
                             "  answers: comma-separated yes, no, ok or cancel, one per message box\n");
        return 2;
    }
    std::vector<int> answers;
    if (argc == 5 && !parse_answers(argv[4], &answers)) {
        std::fprintf(stderr, "hostrun: bad answer list '%s'\n", argv[4]);
        return 2;
    }
    max_host::plugin_module module;
    std::string plugin, why;
    if (!plugin_path(argv[1], &plugin, &why)) {
        std::fprintf(stderr, "hostrun: %s: %s\n", argv[1], why.c_str());
        return 2;
    }
    if (!module.load(plugin.c_str())) {
        std::fprintf(stderr, "hostrun: %s: %s\n", argv[1], module.error().c_str());
        return 2;
    }
    ClassDesc* desc = module.find_class(SCENE_EXPORT_CLASS_ID);
    ClassDesc* modifier = desc ? nullptr : module.find_class(OSM_CLASS_ID);
    if (!desc && !modifier) {
        std::fprintf(stderr, "hostrun: %s has no scene export or modifier class\n", argv[1]);
        return 2;
    }
    std::string text;
    if (std::string why = read_text(argv[2], &text, true); !why.empty()) {
        std::fprintf(stderr, "hostrun: cannot read the scene %s: %s\n", argv[2], why.c_str());
        return 2;
    }
    if (modifier)
        return run_modifier(modifier, module, argv[2], text, argv[3], answers);
    max_host::reset();
    max_host::scene_options options;
    std::string error;
    if (!max_host::load_scene_text(text, &options, &error)) {
        std::fprintf(stderr, "hostrun: %s: %s\n", argv[2], error.c_str());
        return 2;
    }
    max_host::set_answers(answers);
    max_host::set_print_boxes(true);

    auto* exporter = static_cast<SceneExport*>(desc->Create(FALSE));
    std::printf("plug-in: %s; class \"%s\" (%s), %s\n", module.description(), desc->ClassName(), desc->Category(),
                exporter->LongDesc());
    std::printf("exporting %d selected nodes to %s%s\n", GetCOREInterface()->GetSelNodeCount(), argv[3],
                options.suppress_prompts ? " (prompts suppressed)" : "");
    std::fflush(stdout);
    ExpInterface ei;
    int result = exporter->DoExport(argv[3], &ei, GetCOREInterface(), options.suppress_prompts ? TRUE : FALSE);
    delete exporter;

    const auto& progress = max_host::progress_updates();
    std::printf("progress: %zu updates, last %d%%\n", progress.empty() ? 0 : progress.size() - 1,
                progress.empty() ? 0 : progress.back().percent);
    std::printf("DoExport returned %d\n", result);
    max_host::reset();
    return result == 1 ? 0 : 1;
}
