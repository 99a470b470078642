// The video key test, under the clips module's name for it (it lives in core,
// so the modules below clips can ask it too).
#pragma once
#include "core/file_hash_text.h"

namespace orvy::clips {

using orvy::is_file_hash;

}  // namespace orvy::clips
