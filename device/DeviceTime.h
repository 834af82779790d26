// DeviceTime at the path hosts and devices include it by: the type itself is one of the host
// interface's, in host/DeviceTime.h, where both sides reach it.
#pragma once

#include "host/DeviceTime.h"
