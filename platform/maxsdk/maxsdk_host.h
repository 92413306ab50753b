// The host's side: the scene, its script and its record, for host programs and tests.
#pragma once

#include "platform/maxsdk/maxsdk_interface.h"
#include "platform/maxsdk/maxsdk_modifier.h"

struct message_box_record {
    std::string caption;
    std::string text;
    UINT type;
    int answer;
};

// The scene: nodes below the root, materials and maps (all owned by the host).
namespace max_host {

// Empties the scene, selection, named sets, properties, record and script; the
// reference system goes back to world, the time to 0 and the range to 0..100 frames.
MAXAPI void reset();

// Scene building. Names need not be unique (the first match wins in lookups).
MAXAPI INode* create_node(const char* name, Object* object, INode* parent = nullptr);
MAXAPI Mtl* create_material(Class_ID class_id, const char* name);
MAXAPI BitmapTex* create_bitmap(const char* file_name);
MAXAPI Texmap* create_texmap(Class_ID class_id, const char* name);
// Selection in the order of the calls.
MAXAPI void select(INode* node);
MAXAPI void clear_selection();
MAXAPI void add_named_set(const char* name, const std::vector<INode*>& nodes);
MAXAPI void set_file_property(const char* name, const char* value);
MAXAPI void set_transform_axis_local(bool local);
MAXAPI void set_time(TimeValue t);
MAXAPI void set_anim_range(Interval range);
// The host's cancel button is pressed at the progress update numbered `update`
// (counted from 1); 0 never.
MAXAPI void set_cancel_at_update(int update);

// Message boxes: scripted answers (IDOK, IDCANCEL, IDYES, IDNO) taken in order.
MAXAPI void set_answers(const std::vector<int>& answers);
MAXAPI const std::vector<message_box_record>& message_boxes();
// Save dialogs: the scripted file names in order ("" cancels) and the titles of the
// dialogs shown.
MAXAPI void set_save_file_names(const std::vector<std::string>& names);
MAXAPI const std::vector<std::string>& save_dialogs();
// The flags each save dialog was opened with, in order.
MAXAPI const std::vector<DWORD>& save_dialog_flags();
MAXAPI const std::vector<progress_record>& progress_updates();
MAXAPI int progress_starts();
MAXAPI int progress_ends();
MAXAPI int assertion_count();
MAXAPI bool custom_controls_initialised();
// Each box is also printed to standard output as it is shown when set.
MAXAPI void set_print_boxes(bool print);

// Text forms of box types and answers ("MB_YESNO|MB_ICONQUESTION", "IDYES").
MAXAPI std::string box_type_text(UINT type);
MAXAPI std::string answer_text(int answer);
// "IDYES", "yes", "y"... -> IDYES; 0 when not an answer.
MAXAPI int parse_answer(const char* text);

// A plug-in module loaded the way the host loads one: dlopen, the entry point
// called with DLL_PROCESS_ATTACH, the version word checked. Unloads when destroyed.
class MAXAPI plugin_module {
public:
    plugin_module() = default;
    ~plugin_module();
    plugin_module(const plugin_module&) = delete;
    plugin_module& operator=(const plugin_module&) = delete;

    // False with error() telling why (not loadable, an entry point missing, a
    // version word other than VERSION_3DSMAX). The host knows the module's classes
    // (load_modifier finds them) until it unloads.
    bool load(const char* path);
    void unload();
    const std::string& error() const { return error_; }
    const char* description() const;
    int class_count() const;
    ClassDesc* class_desc(int i) const;
    // The first public class of the super class, null when none.
    ClassDesc* find_class(SClass_ID super_class) const;

private:
    void* handle_ = nullptr;
    std::string error_;
    max_lib_description_fn description_ = nullptr;
    max_lib_number_classes_fn number_classes_ = nullptr;
    max_lib_class_desc_fn class_desc_ = nullptr;
    max_dll_main_fn dll_main_ = nullptr;
    std::vector<ClassDesc*> classes_;  // known to the host while the module is loaded
};

// Deletes a node: modifiers referring to it hear REFMSG_TARGET_DELETED first; its
// children move to its parent (keeping their local transforms); it leaves the
// selection and the named sets.
MAXAPI void delete_node(INode* node);
// A parameter block of `count` parameters, owned by the host (freed at reset).
MAXAPI IParamBlock* create_parameter_block(int count);

// Modifiers: the host takes `mod` (it owns every modifier it was given) and puts it
// on top of the node's stack. Reset deletes them: reset before unloading the module
// that made them.
MAXAPI void add_modifier(INode* node, Modifier* mod);
// The node's object changed: the whole stack hears of it.
MAXAPI void notify_object_changed(INode* node, PartID part);
// A modifier in the host's scene file: a block chunk holding its super class and
// class id and its own chunks (Save). load_modifier makes it through the class
// descriptor of a loaded module and hands it to the host; null with `error` telling
// why (malformed block, unknown class, a Load that failed).
constexpr USHORT MODIFIER_BLOCK_CHUNK = 0x2100;
constexpr USHORT MODIFIER_CLASS_CHUNK = 0x2101;
constexpr USHORT MODIFIER_DATA_CHUNK = 0x2102;
// The references to scene nodes, by name, restored after the modifier's Load through
// SetReference (a name no node has is left unset, and named in `*unresolved` when
// that is given).
constexpr USHORT MODIFIER_REFS_CHUNK = 0x2103;
MAXAPI bool save_modifier(ISave* isave, Modifier* mod);
MAXAPI Modifier* load_modifier(ILoad* iload, std::string* error, std::vector<std::string>* unresolved = nullptr);

// Dialog resources of a module, by number (the module's resource script): a module
// adds them from DllMain; they stay until it unloads.
MAXAPI void add_dialog_resource(HINSTANCE module, int resource, const std::vector<dialog_item>& items);
// The open rollup pages in the order they were added, and their records.
MAXAPI std::vector<HWND> rollup_pages();
MAXAPI HWND find_page(const char* title);
MAXAPI dialog_page* page_record(HWND page);
MAXAPI dialog_control* control_record(HWND page, int id);
// The artist's hand: false (nothing sent) for a missing or disabled control.
// A click on a check box toggles it first; the page gets WM_COMMAND BN_CLICKED.
MAXAPI bool click(HWND page, int id);
// A drag: BUTTONDOWN, the value (held within the limits), CHANGE, BUTTONUP.
MAXAPI bool drag_spinner(HWND page, int id, float value);
// A value typed into the spinner's edit: the value and CHANGE only.
MAXAPI bool type_spinner(HWND page, int id, float value);
MAXAPI void set_keys_held(bool control, bool shift);
MAXAPI int spinners_held();
MAXAPI int redraw_count();
MAXAPI const std::vector<std::string>& debug_lines();
// Pick-by-name dialogs: one list of node names per dialog, in order (an empty list,
// or none left, cancels); names not offered are passed over.
MAXAPI void set_picks(const std::vector<std::vector<std::string>>& picks);
MAXAPI const std::vector<pick_dialog_record>& pick_dialogs();

// Builds the scene from the text scene description (see the README): false with a
// message naming the line when the text is malformed. `export_options` receive the
// description's export settings.
struct scene_options {
    bool suppress_prompts = false;
};
MAXAPI bool load_scene_text(const std::string& text, scene_options* options, std::string* error);

} // namespace max_host
