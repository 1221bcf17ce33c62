// Export of the plug-in's C entry points (every type code; the core's
// c_types.h describes only the core builds' own boundary types).
#pragma once
#ifndef ZELK_API
#define ZELK_API extern "C" __attribute__((visibility("default")))
#endif
