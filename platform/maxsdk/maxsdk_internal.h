// What the host library's own sources share and nothing outside it sees.
#pragma once

#include "platform/maxsdk/maxsdk.h"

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
// Empties the viewport's hits and markers, the command modes and the sub-object level.
void reset_viewport();
