// What a C stream holds that its descriptor no longer shows.
#pragma once
#include <cstdio>

namespace platform {

// True when the stream has read bytes that the program has not taken yet.
bool stream_has_input(FILE *f);

}  // namespace platform
