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
    // Maps inside this one (a two-map texture's two), null for an empty slot.
    virtual int NumSubTexmaps() { return 0; }
    virtual Texmap* GetSubTexmap(int) { return nullptr; }
    // The map's parameter block (reference 0), null for maps without one.
    virtual ReferenceTarget* GetReference(int) { return nullptr; }
};

// What a bitmap's animation does after its last frame.
constexpr int END_LOOP = 0, END_PINGPONG = 1, END_HOLD = 2;

class MAXAPI BitmapTex : public Texmap {
public:
    BitmapTex() : Texmap(BMTEX_CLASS_ID) {}
    // The bitmap's file name as the artist picked it (may hold a folder).
    const char* GetMapName() const { return map_name_.c_str(); }
    void SetMapName(const char* name) { map_name_ = name ? name : ""; }
    // Playback of an animated bitmap: the tick its first frame shows at, the rate
    // (frames of the bitmap per frame of the scene) and the end condition.
    TimeValue GetStartTime() const { return start_time_; }
    float GetPlaybackRate() const { return playback_rate_; }
    int GetEndCondition() const { return end_condition_; }
    void SetStartTime(TimeValue t) { start_time_ = t; }
    void SetPlaybackRate(float r) { playback_rate_ = r; }
    void SetEndCondition(int c) { end_condition_ = c; }

private:
    CStr map_name_;
    TimeValue start_time_ = 0;
    float playback_rate_ = 1.0f;
    int end_condition_ = END_LOOP;
};

// A texture of two maps blended by its parameter 2 (0: the first, 1: the second).
constexpr Class_ID TWO_MAP_TEX_CLASS_ID(0x733E65CE, 0x24C7370B);
class MAXAPI TwoMapTex : public Texmap {
public:
    TwoMapTex() : Texmap(TWO_MAP_TEX_CLASS_ID) {}
    int NumSubTexmaps() override { return 2; }
    Texmap* GetSubTexmap(int i) override { return i == 0 || i == 1 ? maps_[i] : nullptr; }
    void SetSubTexmap(int i, Texmap* map)
    {
        if (i == 0 || i == 1)
            maps_[i] = map;
    }
    ReferenceTarget* GetReference(int i) override { return i == 0 ? &params_ : nullptr; }
    IParamBlock* GetParamBlock() { return &params_; }

private:
    Texmap* maps_[2] = {};
    IParamBlock params_;
};

// A colour, components from 0 to 1.
struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

// A float that moves over time: keys (tick, value) in time order, linear between
// them, held before the first and after the last; `constant` without keys.
struct float_track {
    float constant = 0.0f;
    std::vector<std::pair<TimeValue, float>> keys;
    MAXAPI float at(TimeValue t) const;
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
    float GetSelfIllum(TimeValue t) const { return self_illum_.at(t); }
    void SetSelfIllum(float v) { self_illum_.constant = v; }
    float GetOpacity(TimeValue t) const { return opacity_.at(t); }
    Color GetDiffuse(TimeValue) const { return diffuse_; }
    void SetDiffuse(Color c) { diffuse_ = c; }
    // The host's side: keys of the animated self-illumination and opacity.
    float_track& self_illum_track() { return self_illum_; }
    float_track& opacity_track() { return opacity_; }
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
    float_track self_illum_;
    float_track opacity_{ 1.0f, {} };
    Color diffuse_{ 0.5f, 0.5f, 0.5f };
    BOOL two_sided_ = FALSE;
    int transparency_type_ = TRANSP_FILTER;
    Shader shader_;
    IParamBlock blocks_[4];
};
