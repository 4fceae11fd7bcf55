#pragma once

#include <cstdint>

// The classful check on an address as the parser reads it (network byte
// order): refuses the reserved networks of classes A to C and the
// all-zeros and all-ones host parts; classes D and E always pass.
bool IsClassfulUsable(uint32_t address);
