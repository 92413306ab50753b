// The plug-in's entry points, its class descriptor and the export driver.
#include "plugins/shapewright/shapewright.h"

#include "platform/win32/win32_path.h"

#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>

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

// The log beside the host: the output's file name without folder and extension, with
// ".log", in the current folder, appended to.
FILE* open_log(const char* output_name)
{
    std::string base = output_name;
    size_t cut = base.find_last_of("\\/:");
    if (cut != std::string::npos)
        base = base.substr(cut + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos)
        base.resize(dot);
    FILE* log = win32_fopen((base + ".log").c_str(), "a");
    if (!log)
        return nullptr;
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
        std::fclose(log);
        export_set_log(nullptr);
    }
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

bool q3d_export_node(INode* node, byte_writer& out, Interface* ip, export_counts& counts)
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
        return q3d_write_submesh(node, out, ip, counts);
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
        if (prompts)
            MessageBox(GetActiveWindow(), "Filename must not contain spaces!", "Error!", MB_OK);
        return 0;
    }
    if (selected <= 0) {
        if (prompts)
            MessageBox(GetActiveWindow(), "No objects selected!", "Error!", MB_OK);
        return 0;
    }
    bool want_log = true;
    if (prompts)
        want_log = MessageBox(GetActiveWindow(), "Would you like a logfile?", "Excuse me",
                              MB_YESNO | MB_DEFBUTTON2) == IDYES;
    export_set_log(want_log ? open_log(name) : nullptr);

    ip->ProgressStart("Exporting", TRUE, export_progress, nullptr);
    export_clear_textures();

    // The file is written under a temporary name, a section at a time (so only one
    // section is held in memory), and renamed over the real one only when complete: a
    // refused, cancelled or failed export leaves nothing.
    win32_output_file file;
    if (!file.open(name, 1 << 16)) {
        if (prompts) {
            char text[EXPORT_MESSAGE_SIZE];
            export_format(text, sizeof(text), "Cannot create the file %s!", name);
            MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
        }
        ip->ProgressEnd();
        close_log();
        return 0;
    }
    byte_writer out;
    q3d_write_header(out);
    size_t counts_offset = out.size();
    counts.write(out);

    for (int i = 0; i < selected; i++) {
        if (!q3d_export_node(ip->GetSelNode(i), out, ip, counts) && prompts)
            export_node_error(ip->GetSelNode(i), "Failed to process.  Skipping object.", export_get_log());
        // no section is open between nodes
        file.write(out.data().data(), out.size());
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
    export_begin_chunk(out, MESH_ID_END);  // the end marker: id 0, size 0, never closed
    file.write(out.data().data(), out.size());
    // the counts again, in their place after the magic and the version
    out.data().clear();
    counts.write(out);
    if (std::fseek(file.stream(), static_cast<long>(counts_offset), SEEK_SET) != 0)
        file.fail();
    file.write(out.data().data(), out.size());

    bool written = !file.failed() && file.commit();
    if (!written && prompts) {
        char text[EXPORT_MESSAGE_SIZE];
        export_format(text, sizeof(text), "Cannot write the file %s!", name);
        MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
    }
    if (FILE* log = export_get_log())
        std::fputc('\n', log);
    close_log();
    ip->ProgressEnd();
    return written ? 1 : 0;
}
