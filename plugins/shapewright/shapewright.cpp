// The plug-in's entry points, its class descriptor and the export driver.
#include "plugins/shapewright/shapewright.h"

#include "platform/win32/win32_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>
#include <unordered_set>
#include <vector>

#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE module_handle = nullptr;
bool controls_initialised = false;
char description_text[128];  // LongDesc and ShortDesc share it

class Q3dExporterClassDesc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return new Q3dExporter(); }
    const char* ClassName() override { return "Q3D Level Exp"; }
    SClass_ID SuperClassID() override { return SCENE_EXPORT_CLASS_ID; }
    Class_ID ClassID() override { return Q3D_EXPORTER_CLASS_ID; }
    const char* Category() override { return "Quarrix Tools"; }
};

Q3dExporterClassDesc exporter_desc;

// The log's name as opened, and whether a failure to write it is said in a box
// (not when the host suppressed prompts).
std::string log_name;
bool log_prompts = false;

// Says once that the log cannot be written, naming it and why (in a box, or with
// prompts suppressed on standard error); the export goes on without it.
void log_failed(const char* reason)
{
    char text[EXPORT_MESSAGE_SIZE];
    export_format(text, sizeof(text), "Cannot write the log file %s: %s", log_name.c_str(), reason);
    if (log_prompts)
        MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
    else
        std::fprintf(stderr, "%s\n", text);
}

// Says why the export failed: in a box, or, with prompts suppressed, where someone
// will read it without being asked: the same text goes to the log (when one is open)
// and to standard error.
void export_failed(const char* text, bool prompts)
{
    if (prompts) {
        MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
        return;
    }
    if (FILE* log = export_get_log())
        std::fprintf(log, "%s\n", text);
    std::fprintf(stderr, "%s\n", text);
}

// The log beside the host: the output's file name without folder and extension, with
// ".log", in the current folder, appended to through the output rule (a read-only
// log, one that is not a file and a link that names nothing are refused).
FILE* open_log(const char* output_name, bool prompts)
{
    std::string base = output_name;
    size_t cut = base.find_last_of("\\/:");
    if (cut != std::string::npos)
        base = base.substr(cut + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos)
        base.resize(dot);
    log_name = base + ".log";
    log_prompts = prompts;
    win32_output_verdict verdict;
    FILE* log = win32_fopen_output(log_name.c_str(), "a", &verdict);
    if (!log) {
        log_failed(win32_output_reason(verdict, errno));
        return nullptr;
    }
    std::time_t now = std::time(nullptr);
    char date[64] = "";
    if (std::tm* local = std::localtime(&now))
        std::strftime(date, sizeof(date), "%a %b %e %H:%M:%S %Y\n", local);  // the 24-character date text: day padded with a blank
    std::string line = std::string("Level_exporter Log for ") + output_name + " -- " + date;
    std::fputs(line.c_str(), log);
    std::fputs(std::string(line.size() - 1, '-').c_str(), log);
    std::fputc('\n', log);
    return log;
}

void close_log()
{
    if (FILE* log = export_get_log()) {
        bool ok = std::fflush(log) == 0 && !std::ferror(log);
        int error = errno;
        if (std::fclose(log) != 0 && ok) {
            ok = false;
            error = errno;
        }
        export_set_log(nullptr);
        if (!ok)
            log_failed(win32_output_reason(WIN32_OUTPUT_WRITABLE, error));
    }
}

// The names a node's "LOD1" and "LOD2" user properties give as its further levels.
std::vector<std::string> lod_names(INode* node)
{
    std::vector<std::string> names;
    for (const char* key : { "LOD1", "LOD2" }) {
        TSTR value;
        if (!node->GetUserPropString(key, value) || value.find(',') == std::string::npos)
            break;  // a property without its distance is warned about where it is read
        names.push_back(value.substr(0, value.find(',')));
    }
    return names;
}

// A level of detail is exported only when it is selected with its base; one that is
// not is left out of its base's levels (the converter refuses a model that names a
// level it lacks). Said in the export log (when there is one), so that the boxes the
// artist answers stay the exporter's own.
void log_unselected_levels(Interface* ip)
{
    if (!export_get_log())
        return;
    int selected = ip->GetSelNodeCount();
    for (int i = 0; i < selected; i++) {
        INode* node = ip->GetSelNode(i);
        std::vector<std::string> names = lod_names(node);
        for (size_t k = 0; k < names.size(); k++) {
            bool found = false;
            for (int j = 0; j < selected && !found; j++)
                found = strcasecmp(ip->GetSelNode(j)->GetName(), names[k].c_str()) == 0;
            if (found)
                continue;
            char text[EXPORT_MESSAGE_SIZE];
            export_format(text, sizeof(text), "LOD%d mesh (%s) is not selected: left out of the levels; select it with its base.",
                          static_cast<int>(k) + 1, names[k].c_str());
            export_node_log(node, text, export_get_log());
        }
    }
}

// A selected node whose level-of-detail chain leads back to itself (naming itself, or
// through other selected nodes): the converter cannot make a level list of it. Null
// when none does; `chain` receives the loop's names.
INode* find_lod_loop(Interface* ip, std::string* chain)
{
    int selected = ip->GetSelNodeCount();
    auto find_node = [&](const std::string& name) -> int {
        for (int i = 0; i < selected; i++)
            if (strcasecmp(ip->GetSelNode(i)->GetName(), name.c_str()) == 0)
                return i;
        return -1;
    };
    // each node's further levels among the selection
    std::vector<std::vector<int>> next(static_cast<size_t>(selected));
    for (int i = 0; i < selected; i++)
        for (const std::string& name : lod_names(ip->GetSelNode(i)))
            if (int k = find_node(name); k >= 0)
                next[static_cast<size_t>(i)].push_back(k);
    for (int start = 0; start < selected; start++) {
        // a search from the node, each node visited once, remembering where it came from
        std::vector<int> from(static_cast<size_t>(selected), -2);
        std::vector<int> stack{ start };
        from[static_cast<size_t>(start)] = -1;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            for (int k : next[static_cast<size_t>(at)]) {
                if (k == start) {
                    std::string text = ip->GetSelNode(start)->GetName();
                    for (int n = at; n != start; n = from[static_cast<size_t>(n)])
                        text.insert(0, std::string(ip->GetSelNode(n)->GetName()) + " -> ");
                    *chain = std::string(ip->GetSelNode(start)->GetName()) + " -> " + text;
                    return ip->GetSelNode(start);
                }
                if (from[static_cast<size_t>(k)] == -2) {
                    from[static_cast<size_t>(k)] = at;
                    stack.push_back(k);
                }
            }
        }
    }
    return nullptr;
}

// A name as the converter matches level names: without regard to ASCII case.
std::string match_key(const char* name)
{
    std::string key(name, strnlen(name, MESH_NAME_SIZE));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// After every node: a level that a written section names but that was not written as
// a mesh (its node was refused, or is a dummy or a sphere) is left out of the section's
// levels, as an unselected one is, since the converter refuses a model that names a
// level it lacks. Said in the export log (when there is one). Answers the number of
// entries left out.
int leave_out_unwritten_levels(Interface* ip, std::vector<q3d_section_levels>& sections,
                               const std::vector<bool>& refused)
{
    std::unordered_set<std::string> meshes;
    for (const q3d_section_levels& s : sections)
        meshes.insert(match_key(s.name));
    // the refused nodes' names, cut as the entries hold them
    std::unordered_set<std::string> refused_names;
    for (int i = 0; i < ip->GetSelNodeCount(); i++) {
        if (!refused[static_cast<size_t>(i)])
            continue;
        std::string name = ip->GetSelNode(i)->GetName();
        name.resize(std::min(name.size(), static_cast<size_t>(EXPORT_NAME_LENGTH)));
        refused_names.insert(match_key(name.c_str()));
    }
    int left_out = 0;
    for (q3d_section_levels& s : sections) {
        for (int k = 0; k < s.count; k++) {
            if (meshes.count(match_key(s.entries[k].name)))
                continue;
            s.kept[k] = false;
            left_out++;
            FILE* log = export_get_log();
            if (!log)
                continue;
            std::string level(s.entries[k].name, strnlen(s.entries[k].name, MESH_NAME_SIZE));
            char text[EXPORT_MESSAGE_SIZE];
            export_format(text, sizeof(text),
                          refused_names.count(match_key(level.c_str()))
                              ? "LOD%d mesh (%s) was refused: left out of the levels."
                              : "LOD%d mesh (%s) is not a mesh: left out of the levels.",
                          s.keys[k], level.c_str());
            export_node_log(s.node, text, log);
        }
    }
    return left_out;
}

// Copies `size` bytes from `at` in `in` to the end of `out`; false when a read or a
// write fails.
bool copy_bytes(FILE* in, uint64_t at, uint64_t size, win32_output_file& out)
{
    if (std::fseek(in, static_cast<long>(at), SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(1 << 16);
    while (size > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (std::fread(buffer.data(), 1, piece, in) != piece || !out.write(buffer.data(), piece))
            return false;
        size -= piece;
    }
    return true;
}

// Writes the complete file of `file` (its first `size` bytes) again under its name,
// each section that leaves out levels with its kept entries only (its size word and
// entry count with them), and replaces the real file with it; `file` is discarded.
// False (and nothing under the real name changes, and `file` holds the reason) when a
// read or a write fails.
bool commit_kept_levels(win32_output_file& file, const char* name, const std::vector<q3d_section_levels>& sections,
                        uint64_t size)
{
    constexpr uint64_t ENTRY_SIZE = MESH_NAME_SIZE + 4;
    bool ok = std::fflush(file.stream()) == 0;
    FILE* in = ok ? std::fopen(file.temporary_path().c_str(), "rb") : nullptr;
    int error = ok && !in ? errno : 0;
    win32_output_file kept_file;
    ok = in && kept_file.open(name, 1 << 16);
    uint64_t at = 0;
    for (const q3d_section_levels& s : sections) {
        int kept = 0;
        for (int k = 0; k < s.count; k++)
            kept += s.kept[k] ? 1 : 0;
        if (!ok || kept == s.count)
            continue;
        uint64_t entries_at = s.offset + s.length - 4 - ENTRY_SIZE * static_cast<uint64_t>(s.count);
        byte_writer size_word;
        size_word.u32(static_cast<uint32_t>(s.length - 8 - ENTRY_SIZE * static_cast<uint64_t>(s.count - kept)));
        byte_writer entries;
        entries.u32(static_cast<uint32_t>(kept));
        for (int k = 0; k < s.count; k++) {
            if (s.kept[k]) {
                entries.name(s.entries[k].name, MESH_NAME_SIZE);
                entries.f32(s.entries[k].distance);
            }
        }
        ok = copy_bytes(in, at, s.offset + 4 - at, kept_file) && kept_file.write(size_word.data().data(), 4) &&
             copy_bytes(in, s.offset + 8, entries_at - (s.offset + 8), kept_file) &&
             kept_file.write(entries.data().data(), entries.size());
        at = s.offset + s.length;
    }
    ok = ok && copy_bytes(in, at, size - at, kept_file);
    if (in)
        std::fclose(in);
    if (!ok && error == 0)
        error = kept_file.error() != 0 ? kept_file.error() : (in ? EIO : errno);
    file.discard();
    if (ok && kept_file.commit())
        return true;
    // the caller says why through `file`
    file.fail(error != 0 ? error : (kept_file.error() != 0 ? kept_file.error() : EIO));
    kept_file.discard();
    return false;
}

} // namespace

// Entry points ------------------------------------------------------------------------

PLUGIN_ENTRY BOOL DllMain(HINSTANCE module, ULONG, void*)
{
    module_handle = module;
    if (!controls_initialised) {
        controls_initialised = true;
        InitCustomControls(module_handle);
        InitCommonControls();
    }
    return TRUE;
}

PLUGIN_ENTRY const char* LibDescription()
{
    return "Tarnhold Mesh Exporter";
}

PLUGIN_ENTRY int LibNumberClasses()
{
    return 1;
}

PLUGIN_ENTRY ClassDesc* LibClassDesc(int i)
{
    return i == 0 ? &exporter_desc : nullptr;
}

PLUGIN_ENTRY ULONG LibVersion()
{
    return VERSION_3DSMAX;
}

// The exporter --------------------------------------------------------------------------

Q3dExporter::~Q3dExporter() = default;

int Q3dExporter::ExtCount()
{
    return 1;
}

const char* Q3dExporter::Ext(int)
{
    return "q3d";
}

const char* Q3dExporter::LongDesc()
{
    export_format(description_text, sizeof(description_text), "Tarnhold static mesh exporter - Version %d.%d",
                  Q3D_VERSION_MAJOR, Q3D_VERSION_MINOR);
    return description_text;
}

const char* Q3dExporter::ShortDesc()
{
    export_format(description_text, sizeof(description_text), "TH Mesh - V%d.%d", Q3D_VERSION_MAJOR,
                  Q3D_VERSION_MINOR);
    return description_text;
}

const char* Q3dExporter::AuthorName()
{
    return "Tarnhold toolchain team";
}

const char* Q3dExporter::CopyrightMessage()
{
    return "Copyright Tarnhold toolchain team";
}

const char* Q3dExporter::OtherMessage1()
{
    return "";
}

const char* Q3dExporter::OtherMessage2()
{
    return "";
}

unsigned int Q3dExporter::Version()
{
    return Q3D_EXPORTER_VERSION;
}

void Q3dExporter::ShowAbout(HWND) {}

void q3d_write_header(byte_writer& out)
{
    out.u32(MESH_ID_TH3D);
    out.u32(MESH_FILE_VERSION);
}

bool q3d_export_node(INode* node, byte_writer& out, Interface* ip, export_counts& counts,
                     q3d_section_levels* levels)
{
    if (!node)
        return false;
    FILE* log = export_get_log();
    Object* obj = node->EvalWorldState(0).obj;
    SClass_ID super_class = obj ? obj->SuperClassID() : 0;
    if (super_class == HELPER_CLASS_ID) {
        if (obj->ClassID().PartA() == DUMMY_CLASS_ID.PartA())
            return export_write_dummy(node, &out, ip, counts, -1, nullptr);
        export_node_error(node, "Cannot handle this type of helper object yet.", log);
        return false;
    }
    if (super_class == GEOMOBJECT_CLASS_ID) {
        if (strncasecmp(node->GetName(), "csphere", 7) == 0)
            return export_write_csphere(node, &out, ip, counts, -1, nullptr);
        return q3d_write_submesh(node, out, ip, counts, levels);
    }
    export_node_error(node, "Cannot handle this type of object yet.", log);
    return false;
}

int Q3dExporter::DoExport(const char* name, ExpInterface*, Interface* ip, BOOL suppress_prompts, DWORD)
{
    bool prompts = !suppress_prompts;
    export_counts counts;
    if (!ip || !name)
        return 0;
    int selected = ip->GetSelNodeCount();
    if (std::strchr(name, ' ')) {
        export_failed("Filename must not contain spaces!", prompts);
        return 0;
    }
    if (selected <= 0) {
        export_failed("No objects selected!", prompts);
        return 0;
    }
    std::string chain;
    if (INode* looped = find_lod_loop(ip, &chain)) {
        char text[EXPORT_MESSAGE_SIZE];
        export_format(text, sizeof(text), "The level-of-detail chain loops: %s.  Nothing exported.", chain.c_str());
        if (prompts)
            export_node_error(looped, text, nullptr);
        else
            export_failed(text, prompts);
        return 0;
    }
    bool want_log = true;
    if (prompts)
        want_log = MessageBox(GetActiveWindow(), "Would you like a logfile?", "Excuse me",
                              MB_YESNO | MB_DEFBUTTON2) == IDYES;
    export_set_log(want_log ? open_log(name, prompts) : nullptr);
    log_unselected_levels(ip);

    ip->ProgressStart("Exporting", TRUE, export_progress, nullptr);
    export_clear_textures();

    // The file is written under a temporary name, a section at a time (so only one
    // section is held in memory), and renamed over the real one only when complete: a
    // refused, cancelled or failed export leaves nothing.
    win32_output_file file;
    if (!file.open(name, 1 << 16)) {
        char text[EXPORT_MESSAGE_SIZE];
        export_format(text, sizeof(text), "Cannot create the file %s!\n%s: %s", name, name, file.reason());
        export_failed(text, prompts);
        ip->ProgressEnd();
        close_log();
        return 0;
    }
    byte_writer out;
    q3d_write_header(out);
    size_t counts_offset = out.size();
    counts.write(out);

    int refused = 0;
    std::vector<bool> node_refused(static_cast<size_t>(selected), false);
    std::vector<q3d_section_levels> sections;  // every SUBM section written, in file order
    file.write(out.data().data(), out.size());
    uint64_t position = out.size();  // the bytes written so far
    out.data().clear();
    for (int i = 0; i < selected; i++) {
        q3d_section_levels levels;
        bool exported = q3d_export_node(ip->GetSelNode(i), out, ip, counts, &levels);
        refused += exported ? 0 : 1;
        node_refused[static_cast<size_t>(i)] = !exported;
        if (exported && levels.node) {
            levels.offset = position;
            levels.length = out.size();
            sections.push_back(levels);
        }
        if (!exported && prompts)
            export_node_error(ip->GetSelNode(i), "Failed to process.  Skipping object.", export_get_log());
        // no section is open between nodes
        file.write(out.data().data(), out.size());
        position += out.size();
        out.data().clear();
        ip->ProgressUpdate(static_cast<int>(static_cast<int64_t>(i) * 100 / selected), TRUE);
        if (ip->GetCancel()) {
            // with prompts suppressed nobody can be asked: the cancel stands
            bool really = !prompts || MessageBox(ip->GetMAXHWnd(), "Really Cancel", "Question",
                                                 MB_YESNO | MB_ICONQUESTION) == IDYES;
            if (really) {
                ip->ProgressEnd();
                file.discard();
                close_log();
                return 0;
            }
            ip->SetCancel(FALSE);
        }
    }
    int left_out = leave_out_unwritten_levels(ip, sections, node_refused);
    counts.lods -= static_cast<uint32_t>(left_out);
    export_begin_chunk(out, MESH_ID_END);  // the end marker: id 0, size 0, never closed
    file.write(out.data().data(), out.size());
    position += out.size();
    // the counts again, in their place after the magic and the version
    out.data().clear();
    counts.write(out);
    if (std::fseek(file.stream(), static_cast<long>(counts_offset), SEEK_SET) != 0)
        file.fail(errno);
    file.write(out.data().data(), out.size());

    // nothing is written when every selected node was refused (dummies alone are
    // written as they are)
    bool empty = refused == selected;
    if (empty) {
        file.discard();
        export_failed("No mesh was exported: every selected node was refused.  Nothing written.", prompts);
    }
    // sections that name levels not written are written again without them
    bool written = !empty && !file.failed() &&
                   (left_out > 0 ? commit_kept_levels(file, name, sections, position) : file.commit());
    if (!written && !empty) {
        char text[EXPORT_MESSAGE_SIZE];
        export_format(text, sizeof(text), "Cannot write the file %s!\n%s: %s", name, name, file.reason());
        export_failed(text, prompts);
    }
    if (FILE* log = export_get_log())
        std::fputc('\n', log);
    close_log();
    ip->ProgressEnd();
    return written ? 1 : 0;
}
