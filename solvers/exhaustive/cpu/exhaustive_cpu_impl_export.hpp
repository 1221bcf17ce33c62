// Marks the plug-in's C entry points: everything else stays hidden.
#pragma once

#define ZELK_EXHAUSTIVE_API extern "C" __attribute__((visibility("default")))
