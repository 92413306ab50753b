// What the host library's own sources share and nothing outside it sees.
#pragma once

#include "platform/maxsdk/maxsdk.h"

#include <map>

// A new keyed controller of a class the host knows, or null.
std::unique_ptr<Control> make_keyed_control(Class_ID class_id);

// The scene's nodes in the order they were made.
std::vector<INode*> scene_nodes();
// The class descriptor of a loaded module for a class, or null.
ClassDesc* find_class_desc(SClass_ID super_class, Class_ID class_id);
void register_class_desc(ClassDesc* desc);
void unregister_class_desc(ClassDesc* desc);
// The host takes a modifier; release_modifiers deletes them all (after the nodes).
void adopt_modifier(Modifier* mod);
void release_modifiers();
// Empties the pages, resources, spinner handles and the dialog and key scripts.
void reset_panels();
// Forgets the dialog resources of a module that unloads.
void drop_dialog_resources(HINSTANCE module);
// Tells every modifier that refers to `target` that it is being deleted.
void notify_target_deleted(ReferenceTarget* target);

// Numbers of the scene text: the whole word must be a finite float within +-1e30, or
// a decimal int; false leaves `out` as it was.
bool parse_float(const std::string& text, float* out);
bool parse_int(const std::string& text, int* out);

// What the effect directives of the scene text see of the parser: the node being
// built (null outside one) and the names given so far.
struct scene_text_context {
    INode* node = nullptr;
    const std::map<std::string, INode*>* nodes = nullptr;
    const std::map<std::string, Mtl*>* materials = nullptr;
};
// The effect directives (morph targets, shapes, lights, warps, particle systems,
// selection sets, material animation): false when t[0] is none of them; else true,
// with `error` set when the line is malformed.
bool scene_text_fx_directive(const scene_text_context& ctx, const std::vector<std::string>& t, std::string* error);
// Empties the viewport's hits and markers, the command modes and the sub-object level.
void reset_viewport();
