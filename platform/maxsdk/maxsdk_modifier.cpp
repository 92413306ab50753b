// Modifiers: the base class, node modifier stacks and their evaluation, and a
// modifier's block in the host's scene file.
#include "platform/maxsdk/maxsdk_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a process-wide list of modifiers, runs them through node stacks, and writes and reads them
// as nested chunks. A modifier enters the list through adopt_modifier, from either
// max_host::add_modifier or load_modifier, and release_modifiers later deletes what the list
// holds. Stack entries own only their ModContext and point plainly at the modifier, so one
// modifier can serve several nodes. Changes travel upward through notify_stack, while
// EvalWorldState rebuilds the mesh from the node's object and passes it through the enabled
// modifiers from index 0 up.
std::vector<Modifier*>& modifiers()
{
    static auto* list = new std::vector<Modifier*>();  // lives as long as the process
    return *list;
}

// The low byte goes first whatever the machine's byte order, so 0x01020304 is written as 04 03 02
// 01; read_u32 puts it together the same way.
bool write_u32(ISave* isave, uint32_t v)
{
    uint8_t b[4] = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24) };
    ULONG n = 0;
    return isave->Write(b, 4, &n) == IO_OK;
}

bool read_u32(ILoad* iload, uint32_t* v)
{
    uint8_t b[4];
    ULONG n = 0;
    if (iload->Read(b, 4, &n) != IO_OK)
        return false;
    *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// The modifier's references to scene nodes, by the nodes' names: u32 reference index,
// u32 name length, the name.
bool save_node_references(ISave* isave, Modifier* mod)
{
    isave->BeginChunk(max_host::MODIFIER_REFS_CHUNK);
    bool ok = true;
    for (int i = 0; i < mod->NumRefs(); i++) {
        auto* node = dynamic_cast<INode*>(mod->GetReference(i));
        // A reference that is null, is no node, or is a node without a parent gets no record, so
        // loading leaves that index as the modifier's own Load set it.
        if (!node || node->IsRootNode())
            continue;
        std::string name = node->GetName();
        ULONG n = 0;
        // Putting the earlier result last means later references are still written after a
        // failure, while the failure is still returned.
        ok = write_u32(isave, static_cast<uint32_t>(i)) && write_u32(isave, static_cast<uint32_t>(name.size())) &&
             (name.empty() || isave->Write(name.data(), static_cast<ULONG>(name.size()), &n) == IO_OK) && ok;
    }
    isave->EndChunk();
    return ok;
}

// Records are read until a read fails, which is also the normal end of the chunk, so this reports
// no error. A length of 4096 or more stops the loop before a string of that size is made.
void load_node_references(ILoad* iload, Modifier* mod, std::vector<std::string>* unresolved)
{
    uint32_t index = 0, length = 0;
    while (read_u32(iload, &index) && read_u32(iload, &length) && length < 4096) {
        std::string name(length, '\0');
        ULONG n = 0;
        if (length > 0 && iload->Read(name.data(), length, &n) != IO_OK)
            return;
        INode* node = GetCOREInterface()->GetINodeByName(name.c_str());
        // Only a name that no node has goes to unresolved; a node found for an index outside
        // NumRefs is dropped silently.
        if (node && index < static_cast<uint32_t>(mod->NumRefs()))
            mod->SetReference(static_cast<int>(index), node);
        else if (!node && unresolved)
            unresolved->push_back(name);
    }
}

} // namespace

// Adopting twice must leave one entry, because release_modifiers calls DeleteThis once per entry.
// This happens in normal use: a loaded modifier is adopted by load_modifier and again when it is
// added to a node.
void adopt_modifier(Modifier* mod)
{
    auto& list = modifiers();
    if (mod && std::find(list.begin(), list.end(), mod) == list.end())
        list.push_back(mod);
}

void release_modifiers()
{
    std::vector<Modifier*> list;
    // Emptying the shared list first means that code run by DeleteThis sees no modifier that is
    // already gone. Node stacks keep their plain pointers, so they must not be evaluated or
    // notified afterwards.
    list.swap(modifiers());
    for (Modifier* m : list)
        m->DeleteThis();
}

void notify_target_deleted(ReferenceTarget* target)
{
    // a copy: a modifier may let go of others while it hears of the deletion
    std::vector<Modifier*> list = modifiers();
    for (Modifier* m : list)
        for (int i = 0; i < m->NumRefs(); i++)
            if (m->GetReference(i) == target) {
                // NotifyRefChanged takes the part by reference, so it needs a variable, and a
                // fresh one keeps one modifier's change from reaching the next.
                PartID part = 0xFFFFFFFF;
                m->NotifyRefChanged(FOREVER, target, part, REFMSG_TARGET_DELETED);
                // One message per modifier is sent, even when several of its references hold the
                // target.
                break;
            }
}

ReferenceTarget::~ReferenceTarget() = default;

LocalModData::~LocalModData() = default;

ModContext::~ModContext()
{
    // The context is the sole owner of localData, which is why it cannot be copied; a plug-in that
    // replaces the pointer must delete the old data itself.
    delete localData;
}

Modifier::Modifier() = default;

Modifier::~Modifier() = default;

IOResult Modifier::Save(ISave* isave)
{
    if (!isave)
        return IO_ERROR;
    // The layout is one enabled byte, a u32 length and the name's bytes: a four-letter name takes
    // 1 + 4 + 4 = 9 bytes.
    isave->BeginChunk(MODIFIER_BASE_CHUNK);
    uint8_t enabled = enabled_ ? 1 : 0;
    ULONG n = 0;
    bool ok = isave->Write(&enabled, 1, &n) == IO_OK && write_u32(isave, static_cast<uint32_t>(name_.size())) &&
              isave->Write(name_.data(), static_cast<ULONG>(name_.size()), &n) == IO_OK;
    isave->EndChunk();
    return ok ? IO_OK : IO_ERROR;
}

IOResult Modifier::Load(ILoad* iload)
{
    if (!iload)
        return IO_ERROR;
    // Peeking leaves the next chunk unopened for the plug-in's own Load, and the name and enabled
    // state stay as they were.
    if (iload->PeekNextChunkID() != MODIFIER_BASE_CHUNK)
        return IO_OK;
    if (iload->OpenChunk() != IO_OK)
        return IO_ERROR;
    uint8_t enabled = 1;
    uint32_t size = 0;
    ULONG n = 0;
    // the name's size is checked against the chunk by Read before anything is kept
    bool ok = iload->Read(&enabled, 1, &n) == IO_OK && read_u32(iload, &size) && size <= 0xFFFF;
    // After a failed read or a size above 0xFFFF the string is made empty, so a bad size never
    // causes a large allocation.
    std::string name(ok ? size : 0, '\0');
    ok = ok && iload->Read(name.data(), size, &n) == IO_OK;
    iload->CloseChunk();
    if (!ok)
        return IO_ERROR;
    // Members change only after the whole chunk was read, so a failed load keeps the old name and
    // state.
    enabled_ = enabled ? TRUE : FALSE;
    name_ = name;
    return IO_OK;
}

RefResult Modifier::MakeRefByID(Interval, int i, ReferenceTarget* target)
{
    if (i < 0 || i >= NumRefs())
        return REF_FAIL;
    SetReference(i, target);
    return REF_SUCCEED;
}

void Modifier::DeleteAllRefsFromMe()
{
    for (int i = 0; i < NumRefs(); i++)
        SetReference(i, nullptr);
}

// The two lists run in parallel: entry k of one belongs to entry k of the other. A node whose
// stack holds the modifier twice appears twice, and the contexts still belong to the nodes.
void Modifier::GetModContexts(ModContextList& list, INodeTab& nodes)
{
    list.clear();
    nodes.clear();
    for (INode* node : scene_nodes())
        for (int i = 0; i < node->NumModifiers(); i++)
            if (node->GetModifier(i) == this) {
                list.push_back(node->GetModContext(i));
                nodes.push_back(node);
            }
}

RefResult Modifier::NotifyDependents(Interval change, PartID part, RefMessage message)
{
    // This counts calls, not receivers: it goes up by one even when the modifier is in no stack.
    notified_++;
    for (INode* node : scene_nodes())
        for (int i = 0; i < node->NumModifiers(); i++)
            if (node->GetModifier(i) == this)
                node->notify_stack(i + 1, change, part, message);
    return REF_SUCCEED;
}

// Node stacks -----------------------------------------------------------------------

Modifier* INode::GetModifier(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < stack_.size() ? stack_[static_cast<size_t>(i)].mod : nullptr;
}

ModContext* INode::GetModContext(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < stack_.size() ? stack_[static_cast<size_t>(i)].mc.get() : nullptr;
}

void INode::add_modifier(Modifier* mod)
{
    if (mod)
        stack_.push_back({ mod, std::make_unique<ModContext>() });
}

void INode::notify_stack(int first, Interval change, PartID part, RefMessage message)
{
    // A negative first is raised to 0, since converted to size_t it would become huge and skip the
    // whole stack. Disabled modifiers are told too.
    for (size_t i = static_cast<size_t>(std::max(first, 0)); i < stack_.size(); i++)
        stack_[i].mod->NotifyInputChanged(change, part, message, stack_[i].mc.get());
}

ObjectState INode::EvalWorldState(TimeValue t, BOOL)
{
    // Without modifiers the caller gets the node's own object, not a copy, and a null object when
    // the node has none.
    if (stack_.empty() || !object_)
        return ObjectState{ object_ };
    // every evaluation starts again from the node's object: nothing a modifier did at
    // another time stays in the mesh
    auto tri = std::make_unique<TriObject>();
    object_->build_mesh(tri->mesh);
    ObjectState os{ tri.get() };
    for (stack_entry& e : stack_) {
        if (!e.mod->IsEnabled())
            continue;
        e.mod->ModifyObject(t, *e.mc, &os, this);
        if (os.obj != tri.get()) {
            // a modifier may only change the object it was given
            assert1(__LINE__, __FILE__);
            // Restoring the pointer lets the next modifier work on the mesh owned here, and the
            // returned state point at what pipeline_ will keep.
            os.obj = tri.get();
        }
    }
    // Moving the unique_ptr leaves the object at its address, so os stays valid. The mesh of the
    // previous evaluation is deleted here, so callers must not hold an earlier result across a new
    // one.
    pipeline_ = std::move(tri);
    return os;
}

// The host's side ------------------------------------------------------------------

namespace max_host {

void add_modifier(INode* node, Modifier* mod)
{
    if (!node || !mod)
        return;
    adopt_modifier(mod);
    node->add_modifier(mod);
}

void notify_object_changed(INode* node, PartID part)
{
    if (node)
        node->notify_stack(0, FOREVER, part, REFMSG_CHANGE);
}

bool save_modifier(ISave* isave, Modifier* mod)
{
    if (!isave || !mod)
        return false;
    // The block nests the class ids, the modifier's own data and the node references, in the order
    // load_modifier expects. Each step runs even after a failure, so that every chunk begun is
    // also ended.
    isave->BeginChunk(MODIFIER_BLOCK_CHUNK);
    isave->BeginChunk(MODIFIER_CLASS_CHUNK);
    bool ok = write_u32(isave, static_cast<uint32_t>(mod->SuperClassID())) &&
              write_u32(isave, static_cast<uint32_t>(mod->ClassID().PartA())) &&
              write_u32(isave, static_cast<uint32_t>(mod->ClassID().PartB()));
    isave->EndChunk();
    isave->BeginChunk(MODIFIER_DATA_CHUNK);
    ok = mod->Save(isave) == IO_OK && ok;
    isave->EndChunk();
    ok = save_node_references(isave, mod) && ok;
    isave->EndChunk();
    return ok;
}

Modifier* load_modifier(ILoad* iload, std::string* error, std::vector<std::string>* unresolved)
{
    auto fail = [error](const char* why) -> Modifier* {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!iload || iload->OpenChunk() != IO_OK || iload->CurChunkID() != MODIFIER_BLOCK_CHUNK)
        return fail("not a modifier block");
    uint32_t super_class = 0, a = 0, b = 0;
    if (iload->OpenChunk() != IO_OK || iload->CurChunkID() != MODIFIER_CLASS_CHUNK || !read_u32(iload, &super_class) ||
        !read_u32(iload, &a) || !read_u32(iload, &b) || iload->CloseChunk() != IO_OK) {
        iload->CloseChunk();
        return fail("the modifier block has no class chunk");
    }
    ClassDesc* desc = find_class_desc(super_class, Class_ID(a, b));
    // The super class check is what makes the static_cast to Modifier below valid.
    if (!desc || super_class != OSM_CLASS_ID) {
        iload->CloseChunk();
        return fail("no loaded module has the modifier's class");
    }
    if (iload->OpenChunk() != IO_OK || iload->CurChunkID() != MODIFIER_DATA_CHUNK) {
        iload->CloseChunk();
        return fail("the modifier block has no data chunk");
    }
    auto* mod = static_cast<Modifier*>(desc->Create(TRUE));
    if (!mod) {
        // Two chunks are open at this point, data and block, so both are closed.
        iload->CloseChunk();
        iload->CloseChunk();
        return fail("the class made no modifier");
    }
    IOResult r = mod->Load(iload);
    iload->CloseChunk();
    // References come after a successful Load, so their indices are checked against the NumRefs of
    // the loaded modifier. The chunk is optional.
    if (r == IO_OK && iload->PeekNextChunkID() == MODIFIER_REFS_CHUNK && iload->OpenChunk() == IO_OK) {
        load_node_references(iload, mod, unresolved);
        iload->CloseChunk();
    }
    iload->CloseChunk();
    if (r != IO_OK) {
        // The modifier is not adopted yet, so it has to be deleted here; once adopted, it is left
        // to release_modifiers.
        mod->DeleteThis();
        return fail("the modifier could not read its chunks");
    }
    adopt_modifier(mod);
    return mod;
}

} // namespace max_host
