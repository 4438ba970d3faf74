// A value-core header.
#pragma once
#include <cstdint>
