// Our stand-in for the modelling host that the export and modifier plug-ins run in.
// It is one shared library: the scene, the selection, the message-box script and the
// progress bar exist once per process, and the plug-ins (loadable modules that link
// this library) and the program that loads them see the same host. The classes keep
// the host's names and shapes, so plug-in code reads as it would inside the host.
//
// Conventions of the host: positions in inches, z up; matrices hold four rows and
// transform row vectors (p * M: rows 0 to 2 are the axes, row 3 the translation);
// time in ticks of 1/4800 second. Everything runs headless; message boxes answer from
// a script and are recorded.
//
// One header per area; this one includes them all.
#pragma once

#include "platform/maxsdk/maxsdk_base.h"
#include "platform/maxsdk/maxsdk_math.h"
#include "platform/maxsdk/maxsdk_control.h"
#include "platform/maxsdk/maxsdk_params.h"
#include "platform/maxsdk/maxsdk_mesh.h"
#include "platform/maxsdk/maxsdk_viewport.h"
#include "platform/maxsdk/maxsdk_mtl.h"
#include "platform/maxsdk/maxsdk_node.h"
#include "platform/maxsdk/maxsdk_chunks.h"
#include "platform/maxsdk/maxsdk_panels.h"
#include "platform/maxsdk/maxsdk_interface.h"
#include "platform/maxsdk/maxsdk_modifier.h"
#include "platform/maxsdk/maxsdk_host.h"
#include "platform/maxsdk/maxsdk_fx.h"
