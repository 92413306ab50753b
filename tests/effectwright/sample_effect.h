// The sample effect scene of the exporter's tests, fuzz seeds and benchmark: a
// morphing flame, a keyed box, a two-map card, sparks in a planar wind, a lamp whose
// colour and range move, a trail, a moving camera, a marker and the material modifier.
#pragma once

namespace fx_sample {

inline const char* const scene = R"SCENE(
range 0 4800
file_property Comments rotate-placement
material flame extended fire01.tga transparency additive self_illum 0.5
material spark standard spark.tga
material glow standard -
diffuse glow 1 0.5 0.25
opacity_key glow 0 1
opacity_key glow 4800 0
material halo standard -
two_map halo halo.tga $original_map 0.5
node blob
  object morph
  vertex 0 0 0
  vertex 10 0 0
  vertex 0 10 0
  vertex 0 0 10
  face 0 2 1 smooth 1
  face 0 1 3 smooth 1
  face 0 3 2 smooth 1
  face 1 2 3 smooth 1
  morph_target 0 0 0 0 10 0 0 0 10 0 0 0 10
  morph_target 4800 0 0 0 20 0 0 0 20 0 0 0 20
  prop morph
  material flame
node spinner
  object box 10 10 10
  material glow
  key position 0 0 0 0 out 0 0 0.02
  key position 4800 0 0 50 in 0.01 0 0
  key rotation 0 0 0 1 0
  key rotation 4800 0 0 1 90 ease 25 50
node halo_card
  object box 10 10 0.1
  material halo
node wind
  object warp planar 0.0001 0.5 0.25 1 2
node sparks
  object particles
  bind wind
  iparam 0 50
  iparam 5 1
  iparam 6 0
  iparam 7 10
  fparam 15 0.2
  fparam 17 0.1
  fparam 18 0.9
  fparam 21 0
  fparam 22 1
  fparam 8 20
  fparam 9 20
  fparam 2 2
  fparam 3 0.05
  fparam 4 0.01
  fparam 11 0.01
  material spark
node lamp
  object light
  light at 0 omni 1 0.5 0.2 1.5 200
  light at 4800 omni 0.2 0.5 1 1 100
node trail
  object shape
  spline_point 0 0 0
  spline_point 10 0 0
  spline_point 20 5 0
  prop width = 0.5
  prop glow = glow.tga
node cam
  object camera
  key position 0 0 -100 20
  key position 4800 10 -100 20
node marker
  object dummy
  position 5 5 5
node $material_modifier
  object box 1 1 1
  material glow
select blob spinner halo_card sparks wind lamp trail cam marker $material_modifier
selset $fx blob sparks trail
selset other blob
)SCENE";

} // namespace fx_sample
