// Materials and texture maps.
#pragma once

#include "platform/maxsdk/maxsdk_params.h"

// Materials -------------------------------------------------------------------------

class MAXAPI MtlBase {
public:
    MtlBase(SClass_ID super_class, Class_ID class_id);
    virtual ~MtlBase();
    SClass_ID SuperClassID() const { return super_class_; }
    Class_ID ClassID() const { return class_id_; }
    const CStr& GetName() const { return name_; }
    void SetName(const CStr& name) { name_ = name; }

private:
    SClass_ID super_class_;
    Class_ID class_id_;
    CStr name_;
};

class MAXAPI Texmap : public MtlBase {
public:
    explicit Texmap(Class_ID class_id) : MtlBase(TEXMAP_CLASS_ID, class_id) {}
};

class MAXAPI BitmapTex : public Texmap {
public:
    BitmapTex() : Texmap(BMTEX_CLASS_ID) {}
    // The bitmap's file name as the artist picked it (may hold a folder).
    const char* GetMapName() const { return map_name_.c_str(); }
    void SetMapName(const char* name) { map_name_ = name ? name : ""; }

private:
    CStr map_name_;
};

// A material's shader (the extended standard material's): named float parameters.
class MAXAPI Shader {
public:
    float GetGlossiness(TimeValue) const { return glossiness; }
    float GetSpecularLevel(TimeValue) const { return specular_level; }
    float glossiness = 0.0f;
    float specular_level = 0.0f;
};

// Standard map channels.
constexpr int ID_AM = 0, ID_DI = 1, ID_SP = 2, ID_SH = 3, ID_SS = 4, ID_SI = 5, ID_OP = 6, ID_FI = 7, ID_BU = 8,
              ID_RL = 9, ID_RR = 10, ID_DP = 11;
constexpr int NTEXMAPS = 12;

// Transparency types.
constexpr int TRANSP_SUBTRACTIVE = 0;
constexpr int TRANSP_ADDITIVE = 1;
constexpr int TRANSP_FILTER = 2;

// Materials: the standard material and its extended form (shader, maps block), and
// the multi-material with its sub-material slots (a slot may be empty).
class MAXAPI Mtl : public MtlBase {
public:
    explicit Mtl(Class_ID class_id);
    ~Mtl() override;
    int NumSubTexmaps() const { return NTEXMAPS; }
    // The map of a channel, null when none.
    Texmap* GetSubTexmap(int i) const;
    void SetSubTexmap(int i, Texmap* map);
    int NumSubMtls() const { return static_cast<int>(subs_.size()); }
    Mtl* GetSubMtl(int i) const;
    void SetSubMtl(int i, Mtl* m);
    // Standard-material properties.
    float GetSelfIllum(TimeValue) const { return self_illum_; }
    void SetSelfIllum(float v) { self_illum_ = v; }
    BOOL GetTwoSided() const { return two_sided_; }
    void SetTwoSided(BOOL v) { two_sided_ = v; }
    int GetTransparencyType() const { return transparency_type_; }
    void SetTransparencyType(int v) { transparency_type_ = v; }
    // The extended material's shader and its parameter blocks (block 3: the maps
    // block, parameter 0 map enabled and 2 map amount, indexed by channel).
    Shader* GetShader() { return &shader_; }
    int StdIDToChannel(int std_id) const { return std_id; }
    IParamBlock* GetParamBlock(int i);

private:
    Texmap* maps_[NTEXMAPS] = {};
    std::vector<Mtl*> subs_;
    float self_illum_ = 0.0f;
    BOOL two_sided_ = FALSE;
    int transparency_type_ = TRANSP_FILTER;
    Shader shader_;
    IParamBlock blocks_[4];
};
