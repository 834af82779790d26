// The wording helpers of brcam's messages: the stand-in host's, so that every front end words
// names, numbers and lists alike.
#pragma once

#include "tools/standin_host/Wording.h"

namespace brcam {

using standin::ClosestName;
using standin::Fixed;
using standin::Join;
using standin::Number;

}  // namespace brcam
