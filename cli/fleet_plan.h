#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How long updates take, worked out from the protocol's own pauses: the
// pauses before the connection and the handshake, one mode switch (as a
// device running its program asks for), the paced transfer with its status
// reads and progress steps, and the 10.1 s write phase. The network's own
// time comes on top; on a local network it is small beside the pauses.

// One device's update of an image of `imageBytes`, in seconds.
double PlannedUpdateSeconds(int64_t imageBytes);

// The whole fleet's: devices started in file order, at most `jobs` at once,
// the first `canary` devices first and the rest only when they have all
// ended. A device planned at 0 s (skipped) takes no place.
double PlannedFleetSeconds(const std::vector<double>& deviceSeconds, size_t jobs, size_t canary);
