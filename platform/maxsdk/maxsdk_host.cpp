// The host itself: its one scene, the selection, the message-box script and record,
// the progress bar, and the loading of plug-in modules.
#include "platform/maxsdk/maxsdk_internal.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <sys/stat.h>

#include "platform/win32/win32_path.h"

namespace {

// Any non-null value will do: nothing draws into it.
int main_window_tag;

// The nodes are borrowed from the host's node list. delete_node takes a dying node out of each
// set, and reset clears the sets before the nodes.
struct named_set {
    std::string name;
    std::vector<INode*> nodes;
};

struct host_state {
    // The root stands outside `nodes`, so GetINodeByName and scene_nodes do not return it and
    // delete_node ignores it.
    INode root;
    // Scene items are held through unique_ptr, so raw pointers already handed out stay good when a
    // vector grows. They end with reset, or for nodes with delete_node.
    std::vector<std::unique_ptr<INode>> nodes;
    std::vector<std::unique_ptr<Mtl>> materials;
    std::vector<std::unique_ptr<Texmap>> maps;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<IParamBlock>> blocks;
    // Borrowed pointers in the order of selection. select does not look for duplicates, so a node
    // can stand here twice.
    std::vector<INode*> selection;
    std::vector<named_set> named_sets;
    std::map<std::string, std::string> file_properties;
    bool axis_local = false;
    TimeValue time = 0;
    Interval range{ 0, 100 * TICKS_PER_SECOND / MAX_FRAME_RATE };
    bool cancel = false;
    // Counted from 1 within the current progress bar; 0 means that no update cancels.
    int cancel_at_update = 0;
    int updates = 0;
    // Scripted answers, one taken from the front for each box shown, including the boxes that
    // GetSaveFileNameA raises.
    std::deque<int> answers;
    std::vector<message_box_record> boxes;
    std::deque<std::string> save_names;
    std::vector<std::string> save_dialogs;
    std::vector<DWORD> save_dialog_flags;
    std::vector<progress_record> progress;
    int progress_starts = 0;
    int progress_ends = 0;
    int assertions = 0;
    bool custom_controls = false;
    bool print_boxes = false;
};

host_state& host()
{
    static host_state* state = new host_state();  // lives as long as the process
    return *state;
}

Interface the_interface;

// The buttons of a box type, the default one first in the order of the buttons.
std::vector<int> buttons_of(UINT type)
{
    // The low four bits hold the button set; icon and default-button flags lie above them.
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return { IDOK, IDCANCEL };
    case MB_YESNOCANCEL:
        return { IDYES, IDNO, IDCANCEL };
    case MB_YESNO:
        return { IDYES, IDNO };
    default:
        return { IDOK };
    }
}

} // namespace

// Windows of the host -----------------------------------------------------------------

int MessageBox(HWND, const char* text, const char* caption, UINT type)
{
    host_state& h = host();
    std::vector<int> buttons = buttons_of(type);
    size_t default_index = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    int answer = buttons[default_index];
    if (!h.answers.empty()) {
        int scripted = h.answers.front();
        // The scripted answer is used up even when the box has no such button, in which case the
        // default stands. IDOK scripted for an MB_YESNO box gives IDYES, or IDNO with
        // MB_DEFBUTTON2.
        h.answers.pop_front();
        for (int b : buttons)
            if (b == scripted)
                answer = scripted;
    }
    message_box_record record{ caption ? caption : "", text ? text : "", type, answer };
    if (h.print_boxes) {
        std::printf("message box \"%s\" %s -> %s\n", record.caption.c_str(), max_host::box_type_text(type).c_str(),
                    max_host::answer_text(answer).c_str());
        size_t pos = 0;
        // `<=` lets an empty text print one empty line, and a text ending in a newline print a
        // last empty one. For "a\nb" the passes start at 0 and 2, then pos becomes 4 and the loop
        // ends.
        while (pos <= record.text.size()) {
            size_t end = record.text.find('\n', pos);
            if (end == std::string::npos)
                end = record.text.size();
            std::printf("  | %s\n", record.text.substr(pos, end - pos).c_str());
            pos = end + 1;
        }
        std::fflush(stdout);
    }
    h.boxes.push_back(std::move(record));
    return answer;
}

// Plays the dialog from the scripted names. Each call with a non-null structure is recorded before
// anything can fail, and takes one name if there is one. FALSE stands for both a cancelled dialog
// and a rejected name, and leaves the caller's buffer as it was.
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn)
{
    host_state& h = host();
    if (!ofn)
        return FALSE;
    h.save_dialogs.push_back(ofn->lpstrTitle ? ofn->lpstrTitle : "");
    h.save_dialog_flags.push_back(ofn->Flags);
    if (h.save_names.empty())
        return FALSE;
    std::string name = h.save_names.front();
    h.save_names.pop_front();
    // An empty scripted name acts as Cancel. The extra 1 is the terminating null: a name of 259
    // characters just fits a buffer of 260.
    if (name.empty() || !ofn->lpstrFile || name.size() + 1 > ofn->nMaxFile)
        return FALSE;
    const char* title = ofn->lpstrTitle ? ofn->lpstrTitle : "Save As";
    // The checks below use the converted path on disk, while the caller gets the name exactly as
    // scripted.
    std::string disk = win32_disk_path(name.c_str());
    struct stat status;
    bool exists = stat(disk.c_str(), &status) == 0;
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && !exists) {
        MessageBox(GetActiveWindow(), (name + "\nFile not found.\nCheck the file name and try again.").c_str(), title,
                   MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    if (ofn->Flags & OFN_PATHMUSTEXIST) {
        size_t cut = disk.find_last_of('/');
        // "a/b.max" gives "a", "/b.max" gives "/", and a bare "b.max" gives the current folder.
        std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : disk.substr(0, cut);
        struct stat dir;
        if (stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
            MessageBox(GetActiveWindow(), (name + "\nPath does not exist.\nCheck the path and try again.").c_str(),
                       title, MB_OK | MB_ICONWARNING);
            return FALSE;
        }
    }
    // The order of the conditions matters: the question is asked, and a scripted answer spent,
    // only when the file exists. Without a script the default button is Yes, so the file is
    // accepted for replacement.
    if ((ofn->Flags & OFN_OVERWRITEPROMPT) && exists &&
        MessageBox(GetActiveWindow(), (name + " already exists.\nDo you want to replace it?").c_str(), title,
                   MB_YESNO | MB_ICONWARNING) != IDYES)
        return FALSE;
    std::memcpy(ofn->lpstrFile, name.c_str(), name.size() + 1);
    return TRUE;
}

HWND GetActiveWindow()
{
    return &main_window_tag;
}

// Counts and prints the assertion, then returns, so the calling code goes on after it.
void assert1(int line, const char* file)
{
    host().assertions++;
    std::fprintf(stderr, "host assertion: %s, line %d\n", file ? file : "?", line);
}

void InitCustomControls(HINSTANCE)
{
    host().custom_controls = true;
}

void InitCommonControls() {}

// The host interface ---------------------------------------------------------------------

Interface* GetCOREInterface()
{
    return &the_interface;
}

HWND Interface::GetMAXHWnd() const
{
    return &main_window_tag;
}

INode* Interface::GetRootNode() const
{
    return &host().root;
}

// Exact, case-sensitive match. When several nodes share a name, the one created first wins.
INode* Interface::GetINodeByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (auto& n : host().nodes)
        if (std::string(n->GetName()) == name)
            return n.get();
    return nullptr;
}

int Interface::GetSelNodeCount() const
{
    return static_cast<int>(host().selection.size());
}

INode* Interface::GetSelNode(int i) const
{
    auto& s = host().selection;
    return i >= 0 && static_cast<size_t>(i) < s.size() ? s[static_cast<size_t>(i)] : nullptr;
}

TimeValue Interface::GetTime() const
{
    return host().time;
}

Interval Interface::GetAnimRange() const
{
    return host().range;
}

// The transform is taken at the host's current time, not at a time the caller passes. A null node
// gives a default-constructed matrix, and `local` may be null.
Matrix3 Interface::GetTransformAxis(INode* node, int, BOOL* local) const
{
    if (local)
        *local = host().axis_local ? TRUE : FALSE;
    return node ? node->GetNodeTM(host().time) : Matrix3();
}

int Interface::GetNumNamedSelSets() const
{
    return static_cast<int>(host().named_sets.size());
}

const char* Interface::GetNamedSelSetName(int set) const
{
    auto& s = host().named_sets;
    return set >= 0 && static_cast<size_t>(set) < s.size() ? s[static_cast<size_t>(set)].name.c_str() : nullptr;
}

int Interface::GetNamedSelSetItemCount(int set) const
{
    auto& s = host().named_sets;
    return set >= 0 && static_cast<size_t>(set) < s.size() ? static_cast<int>(s[static_cast<size_t>(set)].nodes.size())
                                                           : 0;
}

INode* Interface::GetNamedSelSetItem(int set, int item) const
{
    // GetNamedSelSetItemCount gives 0 for a bad set index, so this one test guards both indexes
    // used below.
    if (item < 0 || item >= GetNamedSelSetItemCount(set))
        return nullptr;
    return host().named_sets[static_cast<size_t>(set)].nodes[static_cast<size_t>(item)];
}

// The pointer leads into the stored string, so it must not be kept across set_file_property for
// the same name or across reset. Null means that the property is not set; an empty string is a set
// value.
const char* Interface::GetFileProperty(const char* name) const
{
    auto& p = host().file_properties;
    auto it = name ? p.find(name) : p.end();
    return it == p.end() ? nullptr : it->second.c_str();
}

BOOL Interface::ProgressStart(const char* title, BOOL, LPTHREAD_START_ROUTINE fn, void* arg)
{
    host_state& h = host();
    h.progress_starts++;
    // Counters and the opening record are set before `fn` runs, because `fn` may call
    // ProgressUpdate. Restarting the count here makes cancel_at_update refer to each bar
    // separately. An earlier cancel is not cleared.
    h.updates = 0;
    // The start adds a record of its own, so progress_updates() holds one entry for each bar's
    // start besides those of its updates.
    h.progress.push_back({ 0, false, title ? title : "" });
    if (fn)
        fn(arg);  // the host runs the function once the bar is up
    return TRUE;
}

void Interface::ProgressUpdate(int percent, BOOL show_percent, const char* title)
{
    host_state& h = host();
    h.progress.push_back({ percent, show_percent != FALSE, title ? title : "" });
    h.updates++;
    // The exact comparison raises the cancel once for each bar. With cancel_at_update = 3 the
    // third update sets it, and if the caller then clears it with SetCancel, the fourth does not
    // set it again.
    if (h.cancel_at_update > 0 && h.updates == h.cancel_at_update)
        h.cancel = true;
}

void Interface::ProgressEnd()
{
    host().progress_ends++;
}

BOOL Interface::GetCancel() const
{
    return host().cancel ? TRUE : FALSE;
}

void Interface::SetCancel(BOOL cancel)
{
    host().cancel = cancel != FALSE;
}

std::vector<INode*> scene_nodes()
{
    std::vector<INode*> out;
    for (auto& n : host().nodes)
        out.push_back(n.get());
    return out;
}

namespace {

std::vector<ClassDesc*>& class_descs()
{
    static auto* list = new std::vector<ClassDesc*>();  // lives as long as the process
    return *list;
}

} // namespace

// Both ids must match. If two descriptors carry the same pair, the one registered first is found.
ClassDesc* find_class_desc(SClass_ID super_class, Class_ID class_id)
{
    for (ClassDesc* d : class_descs())
        if (d->SuperClassID() == super_class && d->ClassID() == class_id)
            return d;
    return nullptr;
}

// The list borrows the descriptor, so it must be unregistered before it goes away;
// plugin_module::unload does this for a module's classes.
void register_class_desc(ClassDesc* desc)
{
    if (desc)
        class_descs().push_back(desc);
}

void unregister_class_desc(ClassDesc* desc)
{
    auto& list = class_descs();
    // Removes each occurrence of the pointer; one that was not registered, null included, changes
    // nothing.
    list.erase(std::remove(list.begin(), list.end(), desc), list.end());
}

// The host keeps ownership and frees the controller in reset, so callers must not delete it. Null
// comes back when make_keyed_control makes nothing for the id.
Control* CreateController(Class_ID class_id)
{
    std::unique_ptr<Control> c = make_keyed_control(class_id);
    if (!c)
        return nullptr;
    host().controls.push_back(std::move(c));
    return host().controls.back().get();
}

// Plug-in classes ----------------------------------------------------------------------------

ClassDesc::~ClassDesc() = default;

SceneExport::~SceneExport() = default;

BOOL SceneExport::SupportsOptions(int, DWORD)
{
    return FALSE;
}

// The host's side ------------------------------------------------------------------------------

namespace max_host {

// Returns the scene, scripts and records to their starting values, which ends the life of pointers
// handed out for nodes, materials, maps, controllers and blocks. The registered plug-in classes,
// the print_boxes setting and the custom_controls mark are kept.
void reset()
{
    host_state& h = host();
    // The selection and the named sets only borrow nodes, so they are emptied before the nodes are
    // destroyed.
    h.selection.clear();
    h.named_sets.clear();
    h.root.detach_children();  // the node list owns the nodes
    h.nodes.clear();
    release_modifiers();  // after the nodes: their contexts hold the modifiers' data
    reset_panels();
    reset_viewport();
    h.materials.clear();
    h.maps.clear();
    h.controls.clear();
    h.blocks.clear();
    h.file_properties.clear();
    h.axis_local = false;
    h.time = 0;
    h.range = Interval(0, 100 * GetTicksPerFrame());
    h.cancel = false;
    h.cancel_at_update = 0;
    h.updates = 0;
    h.answers.clear();
    h.boxes.clear();
    h.save_names.clear();
    h.save_dialogs.clear();
    h.save_dialog_flags.clear();
    h.progress.clear();
    h.progress_starts = 0;
    h.progress_ends = 0;
    h.assertions = 0;
}

// The host's list owns the node, while the tree of parents and children only links it. A null
// parent puts it directly under the root.
INode* create_node(const char* name, Object* object, INode* parent)
{
    host_state& h = host();
    h.nodes.push_back(std::make_unique<INode>());
    INode* node = h.nodes.back().get();
    node->SetName(name);
    node->SetObjectRef(object);
    (parent ? parent : &h.root)->AttachChild(node);
    return node;
}

// Removes one node and keeps its children, which move up to its parent. A pointer that is not in
// the host's list is ignored.
void delete_node(INode* node)
{
    host_state& h = host();
    auto it = std::find_if(h.nodes.begin(), h.nodes.end(), [node](auto& n) { return n.get() == node; });
    if (it == h.nodes.end())
        return;
    // Announced first, while the node is still alive and linked into the scene.
    notify_target_deleted(node);
    INode* parent = node->GetParentNode() ? node->GetParentNode() : &h.root;
    // Takes child 0 each time because the list shrinks: attaching a child to the new parent is
    // relied on to remove it from this node, or the loop would not end.
    while (node->NumberOfChildren() > 0)
        parent->AttachChild(node->GetChildNode(0));
    parent->detach_child(node);
    // Selection and named sets must lose the pointer before the erase at the end destroys the
    // node; remove also catches a node selected twice.
    h.selection.erase(std::remove(h.selection.begin(), h.selection.end(), node), h.selection.end());
    for (named_set& set : h.named_sets)
        set.nodes.erase(std::remove(set.nodes.begin(), set.nodes.end(), node), set.nodes.end());
    h.nodes.erase(it);
}

IParamBlock* create_parameter_block(int count)
{
    host_state& h = host();
    h.blocks.push_back(std::make_unique<IParamBlock>());
    // Only the last parameter is written here, and a count outside 1 to 10000 writes none. A block
    // owned by the host is returned either way.
    if (count > 0 && count <= 10000)
        h.blocks.back()->SetValue(count - 1, 0);
    return h.blocks.back().get();
}

} // namespace max_host

IParamBlock* CreateParameterBlock(const ParamBlockDescID* desc, int count, int version)
{
    (void)version;
    if (!desc || count <= 0 || count > 10000)
        return nullptr;
    // Asks for 0 parameters so that nothing is written beforehand; the loop then gives each index
    // its first value.
    IParamBlock* block = max_host::create_parameter_block(0);
    for (int i = 0; i < count; i++) {
        // The literal picks the SetValue overload: 0 stores an integer and 0.0f a float, so the
        // first value already has the described kind.
        if (desc[i].type == TYPE_INT)
            block->SetValue(i, 0);
        else
            block->SetValue(i, 0.0f);
    }
    return block;
}

namespace max_host {

Mtl* create_material(Class_ID class_id, const char* name)
{
    host_state& h = host();
    h.materials.push_back(std::make_unique<Mtl>(class_id));
    h.materials.back()->SetName(name ? name : "");
    return h.materials.back().get();
}

BitmapTex* create_bitmap(const char* file_name)
{
    auto map = std::make_unique<BitmapTex>();
    map->SetMapName(file_name);
    // Taken before the move, which leaves `map` empty.
    BitmapTex* out = map.get();
    host().maps.push_back(std::move(map));
    return out;
}

Texmap* create_texmap(Class_ID class_id, const char* name)
{
    // This id needs the derived TwoMapTex object; other ids share the plain Texmap, which carries
    // the id it was given.
    if (class_id == TWO_MAP_TEX_CLASS_ID)
        host().maps.push_back(std::make_unique<TwoMapTex>());
    else
        host().maps.push_back(std::make_unique<Texmap>(class_id));
    host().maps.back()->SetName(name ? name : "");
    return host().maps.back().get();
}

// Adds to the selection rather than replacing it, and sets the node's own flag to match.
// clear_selection undoes both.
void select(INode* node)
{
    if (!node)
        return;
    host().selection.push_back(node);
    node->set_selected(TRUE);
}

void clear_selection()
{
    // The flags live in the nodes, so they are reset while the list still tells which nodes carry
    // them.
    for (INode* n : host().selection)
        n->set_selected(FALSE);
    host().selection.clear();
}

void add_named_set(const char* name, const std::vector<INode*>& nodes)
{
    host().named_sets.push_back({ name ? name : "", nodes });
}

// A null value is stored as an empty string, so the property then exists and GetFileProperty
// returns "" and not null. A null name is ignored.
void set_file_property(const char* name, const char* value)
{
    if (name)
        host().file_properties[name] = value ? value : "";
}

void set_transform_axis_local(bool local)
{
    host().axis_local = local;
}

void set_time(TimeValue t)
{
    host().time = t;
}

void set_anim_range(Interval range)
{
    host().range = range;
}

void set_cancel_at_update(int update)
{
    host().cancel_at_update = update;
}

// Replaces answers left over from an earlier script instead of adding to them.
void set_answers(const std::vector<int>& answers)
{
    host().answers.assign(answers.begin(), answers.end());
}

// A reference to the live record: later boxes are added to it and reset empties it, so copy it to
// keep a snapshot.
const std::vector<message_box_record>& message_boxes()
{
    return host().boxes;
}

void set_save_file_names(const std::vector<std::string>& names)
{
    host().save_names.assign(names.begin(), names.end());
}

const std::vector<std::string>& save_dialogs()
{
    return host().save_dialogs;
}

const std::vector<DWORD>& save_dialog_flags()
{
    return host().save_dialog_flags;
}

const std::vector<progress_record>& progress_updates()
{
    return host().progress;
}

int progress_starts()
{
    return host().progress_starts;
}

int progress_ends()
{
    return host().progress_ends;
}

int assertion_count()
{
    return host().assertions;
}

bool custom_controls_initialised()
{
    return host().custom_controls;
}

void set_print_boxes(bool print)
{
    host().print_boxes = print;
}

std::string box_type_text(UINT type)
{
    // Indexed by the low four bits of the type, so the names must stay in the order of the Win32
    // button values 0 to 5.
    static const char* const button_names[] = { "MB_OK", "MB_OKCANCEL", "MB_ABORTRETRYIGNORE", "MB_YESNOCANCEL",
                                                "MB_YESNO", "MB_RETRYCANCEL" };
    std::string out = (type & 0xF) < 6 ? button_names[type & 0xF] : "MB_?";
    switch (type & 0xF0) {
    case MB_ICONERROR:
        out += "|MB_ICONERROR";
        break;
    case MB_ICONQUESTION:
        out += "|MB_ICONQUESTION";
        break;
    case MB_ICONWARNING:
        out += "|MB_ICONWARNING";
        break;
    case MB_ICONINFORMATION:
        out += "|MB_ICONINFORMATION";
        break;
    default:
        break;
    }
    if (type & MB_DEFBUTTON2)
        out += "|MB_DEFBUTTON2";
    if (type & MB_TASKMODAL)
        out += "|MB_TASKMODAL";
    return out;
}

std::string answer_text(int answer)
{
    switch (answer) {
    case IDOK:
        return "IDOK";
    case IDCANCEL:
        return "IDCANCEL";
    case IDYES:
        return "IDYES";
    case IDNO:
        return "IDNO";
    default:
        return std::to_string(answer);
    }
}

// Accepts the names that answer_text writes, with or without "id" and in either case. Unknown or
// null text gives 0, which matches no button: scripted as an answer, it uses up its turn and
// leaves the box at its default.
int parse_answer(const char* text)
{
    if (!text)
        return 0;
    std::string t;
    // Lower-cases the ASCII letters by hand, so the result does not depend on the locale.
    for (const char* p = text; *p; p++)
        t += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    if (t == "idok" || t == "ok")
        return IDOK;
    if (t == "idcancel" || t == "cancel")
        return IDCANCEL;
    if (t == "idyes" || t == "yes" || t == "y")
        return IDYES;
    if (t == "idno" || t == "no" || t == "n")
        return IDNO;
    return 0;
}

// Plug-in modules ------------------------------------------------------------------------------

plugin_module::~plugin_module()
{
    unload();
}

// Any module loaded before is released first. The steps are open, look up entry points, attach,
// check the version and register the classes; a failure sets error_, undoes what was done and
// returns false.
bool plugin_module::load(const char* path)
{
    unload();
    error_.clear();
    // RTLD_NOW makes unresolved symbols fail here and not in a later call. RTLD_LOCAL keeps the
    // module's symbols out of the lookup for modules loaded after it, which export the same
    // entry-point names.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = std::string("cannot load plug-in: ") + (e ? e : "?");
        return false;
    }
    auto sym = [this](const char* name) { return dlsym(handle_, name); };
    description_ = reinterpret_cast<max_lib_description_fn>(sym("LibDescription"));
    number_classes_ = reinterpret_cast<max_lib_number_classes_fn>(sym("LibNumberClasses"));
    class_desc_ = reinterpret_cast<max_lib_class_desc_fn>(sym("LibClassDesc"));
    auto version = reinterpret_cast<max_lib_version_fn>(sym("LibVersion"));
    dll_main_ = reinterpret_cast<max_dll_main_fn>(sym("DllMain"));
    if (!description_ || !number_classes_ || !class_desc_ || !version || !dll_main_) {
        error_ = "not a plug-in: an entry point is missing";
        // Cleared so that unload closes the module without a detach call, since it has not been
        // attached.
        dll_main_ = nullptr;
        unload();
        return false;
    }
    if (!dll_main_(handle_, DLL_PROCESS_ATTACH, nullptr)) {
        error_ = "the plug-in refused to start";
        // A refused attach is not paired with a detach, so unload must not find the entry point.
        dll_main_ = nullptr;
        unload();
        return false;
    }
    ULONG v = version();
    if (v != VERSION_3DSMAX && v != VERSION_3DSMAX_4) {
        char text[96];
        std::snprintf(text, sizeof(text), "plug-in built for host version 0x%08lx, not 0x%08lx", v,
                      static_cast<ULONG>(VERSION_3DSMAX));
        error_ = text;
        // Here the attach has succeeded, so dll_main_ stays set and unload sends the matching
        // detach before closing.
        unload();
        return false;
    }
    for (int i = 0; i < class_count(); i++) {
        // A null descriptor is kept in classes_ but skipped by register_class_desc, and
        // unregistering it later has no effect.
        classes_.push_back(class_desc(i));
        register_class_desc(classes_.back());
    }
    return true;
}

// May be called at any time, also twice or with nothing loaded: the cleared fields make a second
// call do nothing. error_ is left alone, so load can still report why it failed.
void plugin_module::unload()
{
    // The descriptors come from the module, so the host's registry must forget them before dlclose
    // can unmap what they point to.
    for (ClassDesc* d : classes_)
        unregister_class_desc(d);
    classes_.clear();
    if (handle_) {
        drop_dialog_resources(handle_);
        // Must come before dlclose, because dll_main_ points to code inside the module.
        if (dll_main_)
            dll_main_(handle_, DLL_PROCESS_DETACH, nullptr);
        dlclose(handle_);
    }
    // With the entry points cleared, description() gives "", class_count() gives 0 and
    // class_desc() gives null instead of calling into a closed module.
    handle_ = nullptr;
    description_ = nullptr;
    number_classes_ = nullptr;
    class_desc_ = nullptr;
    dll_main_ = nullptr;
}

const char* plugin_module::description() const
{
    return description_ ? description_() : "";
}

int plugin_module::class_count() const
{
    return number_classes_ ? number_classes_() : 0;
}

ClassDesc* plugin_module::class_desc(int i) const
{
    return class_desc_ ? class_desc_(i) : nullptr;
}

// Asks this module directly and not the host's registry, so another plug-in's class is not
// returned. The first public class of the superclass wins; null and non-public descriptors are
// passed over.
ClassDesc* plugin_module::find_class(SClass_ID super_class) const
{
    for (int i = 0; i < class_count(); i++) {
        ClassDesc* cd = class_desc(i);
        if (cd && cd->IsPublic() && cd->SuperClassID() == super_class)
            return cd;
    }
    return nullptr;
}

} // namespace max_host
