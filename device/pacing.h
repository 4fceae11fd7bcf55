#pragma once

#include <cstdint>

// The update's pacing and sizes in one place. The device expects this
// pace: every pause is a minimum, never shortened, and the tests count them.
namespace pacing {

// Update procedure.
inline constexpr uint32_t kBeforeConnectMs = 200;    // "接続中..." is drawn, then the link
inline constexpr uint32_t kBeforeHandshakeMs = 100;  // the new link settles first
inline constexpr uint32_t kAfterSwitchMs = 500;      // the device restarts in its other mode
inline constexpr uint32_t kAfterReconnectMs = 200;   // before the handshake runs again

// Handshake: each command and its answer.
inline constexpr uint32_t kBeforeCommandMs = 100;
inline constexpr uint32_t kBeforeAnswerMs = 200;  // the device answers in its own time

// Transfer.
inline constexpr int kChunkSize = 1024;               // bytes in each send
inline constexpr int kSendsPerStatus = 64;            // a status frame after each 64 KiB
inline constexpr uint32_t kBeforeChunkMs = 20;        // caps the rate at 51,200 bytes/s
inline constexpr uint32_t kBeforeStatusMs = 100;      // before every status read
inline constexpr uint32_t kBeforeLastChunkMs = 50;    // the last, short chunk (or none)
inline constexpr uint32_t kBetweenFinalReadsMs = 50;  // a final status read again
inline constexpr int kProgressSteps = 10;             // the bar's advances in a transfer
inline constexpr uint32_t kProgressStepMs = 100;      // each advance

// Write phase: the device writes its program, nothing is exchanged; the bar
// runs 0 to 10 in steps of 1, one step each 1010 ms (10.1 s in all).
inline constexpr int kWriteSteps = 10;
inline constexpr uint32_t kWriteStepMs = 1010;
inline constexpr long kWriteRange = static_cast<long>(kWriteSteps) << 16;  // min 0, max 10

}  // namespace pacing
