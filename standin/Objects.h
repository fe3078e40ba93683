// The stand-in's objects: factory, codec, clip, jobs, frames and processed images.
#pragma once

#include "standin/ClipFile.h"

namespace standin {

// A new factory with one reference. envFault (may be null) is a failure chosen before any clip
// exists: create-codec, create-codec-object, open-clip or open-clip-object.
void* CreateFactory(const Fault* envFault);

} // namespace standin
