// Reference targets and numbered parameter blocks.
#pragma once

#include "platform/maxsdk/maxsdk_math.h"

// Parameters ----------------------------------------------------------------------

// What a modifier may hold references to: nodes and parameter blocks.
class MAXAPI ReferenceTarget {
public:
    virtual ~ReferenceTarget();
};

// Numbered parameters of an object, material or map, each an int or a float
// (animated parameters keep their value at every time here).
class MAXAPI IParamBlock : public ReferenceTarget {
public:
    int NumParams() const { return static_cast<int>(values_.size()); }
    // False for a parameter that does not exist; `valid` is narrowed to FOREVER.
    BOOL GetValue(int id, TimeValue t, float& v, Interval& valid, int tab_index = 0) const;
    BOOL GetValue(int id, TimeValue t, int& v, Interval& valid, int tab_index = 0) const;
    // Sets (making room for) parameter `id` at `tab_index`.
    void SetValue(int id, float v, int tab_index = 0);
    void SetValue(int id, int v, int tab_index = 0);

private:
    struct value {
        bool is_int = false;
        float f = 0.0f;
        int i = 0;
    };
    std::vector<std::vector<value>> values_;
    const value* find(int id, int tab_index) const;
    value& make(int id, int tab_index);
};

// A parameter block made from a descriptor: one entry per parameter, its type
// (TYPE_FLOAT or TYPE_INT), whether it is animated, and its id. The block is owned by
// the host (freed at reset); every parameter starts at zero of its type.
constexpr int TYPE_FLOAT = 0;
constexpr int TYPE_INT = 1;
struct ParamBlockDescID {
    int type;
    void* user;
    BOOL animatable;
    DWORD id;
};
MAXAPI IParamBlock* CreateParameterBlock(const ParamBlockDescID* desc, int count, int version);
