#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "app/show_message.h"
#include "app/texts.h"
#include "app/update_dlg.h"
#include "device/device_frame.h"
#include "device/pacing.h"
#include "device/sha256.h"
#include "platform/clock/clock.h"
#include "platform/file/file.h"
#include "platform/stop/stop.h"

using namespace platform::window;
namespace file = platform::file;

namespace {

using pacing::kChunkSize;
using pacing::kProgressSteps;
using pacing::kSendsPerStatus;
// How often a final status other than complete or error is read again
// before the transfer is given up. The image is never sent twice.
constexpr int kFinalStatusRereads = 3;

// Reads up to count bytes, going on after a short read: a file shorter than
// expected is told apart from a read that merely came short.
long ReadChunk(file::OpenFile& image, uint8_t* buffer, unsigned count) {
  unsigned got = 0;
  while (got < count) {
    long n = image.Read(buffer + got, count - got);
    if (n < 0) return n;
    if (n == 0) break;
    got += static_cast<unsigned>(n);
  }
  return static_cast<long>(got);
}

}  // namespace

TransferResult CUpdateDlg::TransferImage() {
  // The file the handshake opened and measured; a transfer never opens the
  // name again (it may name another file by now). Taken over here, it is
  // closed on every end of the transfer when this returns.
  file::OpenFile image = std::move(state_.image);

  // Ends of the transfer.
  auto fail = [&](const std::string& cause) {
    Fail("transfer", cause);
    ShowMessage(BLANK_SHORT, Cp932("ダウンロード失敗"));
    UpdateWindow();
    CloseLink();
    MessageBox(Cp932("ダウンロードエラーが発生しました"), Cp932("バージョンアップ失敗"), MB_OK);
  };
  auto abort = [&] {
    Fail("transfer", "the device aborted the transfer (status 6) after " +
                         std::to_string(record_.bytesSent) + " of " +
                         std::to_string(state_.announcedLength) + " bytes");
    CloseLink();
    return TransferResult::Aborted;
  };
  if (!image.open()) {
    // Reported and cleaned up like any failure, so no link is left open.
    fail("the image was not open");
    return TransferResult::NotOpened;
  }

  std::memset(state_.chunk, 0, sizeof state_.chunk);
  // The digest of exactly the bytes read for the device, taken before the
  // last of them is sent: an image that is not the one shown up front never
  // reaches the device whole.
  Sha256 sha;
  bool digestTaken = false;
  int tenthsTold = 0;
  auto sent = [&](long count) {
    record_.bytesSent += count;
    int tenths = state_.announcedLength > 0
                     ? static_cast<int>(record_.bytesSent * 10 / state_.announcedLength)
                     : 10;
    if (tenths > tenthsTold) {
      tenthsTold = tenths;
      TellProgress(UpdatePhase::Transfer, tenths * 10);
    }
  };
  int chunksSinceStatus = 0;
  int progressStep = 1;
  int64_t bytesRead = 0;
  m_progress.ShowWindow(SW_SHOW);

  auto advance = [&] {
    ++progressStep;
    Sleep(pacing::kProgressStepMs);
    m_progress.SendMessage(PBM_STEPIT);
  };

  for (;;) {
    // Never more than was announced, even if the file grew meanwhile; and a
    // file that ends early is a failure, never a short last chunk.
    int64_t left = std::max<int64_t>(0, state_.announcedLength - bytesRead);
    auto want = static_cast<unsigned>(std::min<int64_t>(kChunkSize, left));
    long n = want > 0 ? ReadChunk(image, state_.chunk, want) : 0;
    bool endedEarly = n >= 0 && static_cast<unsigned>(n) < want;
    bytesRead += n;
    if (n > 0) sha.Add(state_.chunk, static_cast<size_t>(n));
    if (progressStep < kProgressSteps &&
        static_cast<int64_t>(state_.stepBytes) * progressStep < bytesRead) {
      advance();
    }
    if (n < 0 || endedEarly) {
      fail(n < 0 ? "the image could not be read"
                 : "the image ended at " + std::to_string(bytesRead) + " of " +
                       std::to_string(state_.announcedLength) + " bytes");
      return TransferResult::Failed;
    }
    if (!digestTaken && bytesRead == state_.announcedLength) {
      digestTaken = true;
      record_.sha256 = sha.Hex();
      if (!expectedSha256_.empty() && record_.sha256 != expectedSha256_) {
        fail("the image changed: its SHA-256 is now " + record_.sha256 + ", not " +
             expectedSha256_);
        return TransferResult::Failed;
      }
    }
    if (StopRequested("transfer")) {
      CloseLink();
      return TransferResult::Failed;
    }
    if (chunksSinceStatus > kSendsPerStatus - 1) {
      chunksSinceStatus = 0;
      Sleep(pacing::kBeforeStatusMs);
      if (ReceiveFrame(state_.response, kFrameSize, 0) == -1) {
        fail(linkFailure_);
        return TransferResult::Failed;
      }
      // While image bytes are still to come, every frame already waiting is
      // taken too, so that an extra one can never pass for the final status.
      // Once all is sent, the final status may rightly be waiting already.
      bool error = state_.response[1] == STATUS_ERROR;
      if (n > 0 && DrainWaitingStatus()) error = true;
      if (error) return abort();
    }
    if (n == kChunkSize) {
      Sleep(pacing::kBeforeChunkMs);
      ++chunksSinceStatus;
      if (SendFrame(state_.chunk, kChunkSize, 0) == -1) {
        fail(linkFailure_);
        return TransferResult::Failed;
      }
      sent(kChunkSize);
      continue;
    }

    // The file is exhausted: the last, short chunk (or nothing), then the
    // final status. Before a last chunk, whatever the device sent cannot be
    // the final status; an error among it is an abort. With nothing left to
    // send, the device has everything and its final status may be waiting.
    if (n > 0 && DrainWaitingStatus()) return abort();
    Sleep(pacing::kBeforeLastChunkMs);
    if (n > 0) {
      if (SendFrame(state_.chunk, static_cast<int>(n), 0) == -1) {
        fail(linkFailure_);
        return TransferResult::Failed;
      }
      sent(n);
      ++chunksSinceStatus;
    }
    if (n == 0 && progressStep < kProgressSteps) advance();
    for (int read = 0;; ++read) {
      if (read > 0) Sleep(pacing::kBetweenFinalReadsMs);
      Sleep(pacing::kBeforeStatusMs);
      // Cleared first, so a short answer never passes off an earlier status
      // as the final one. The device may be writing its flash first.
      std::memset(state_.response, 0, sizeof state_.response);
      if (ReceiveFrameWithin(state_.response, kFrameSize, limits_.flashReadMs) == -1) {
        fail(linkFailure_);
        return TransferResult::Failed;
      }
      if (state_.response[1] == STATUS_COMPLETE) {
        CloseLink();
        if (tenthsTold < 10) TellProgress(UpdatePhase::Transfer, 100);
        m_progress.SendMessage(PBM_STEPIT);
        ShowMessage(BLANK_SHORT, Cp932("ダウンロード完了"));
        UpdateWindow();
        return TransferResult::Finished;
      }
      if (state_.response[1] == STATUS_ERROR) {
        fail("final status 6 (error)");
        return TransferResult::Failed;
      }
      if (read == kFinalStatusRereads) {
        fail("final status " + std::to_string(state_.response[1]) + ", " +
             std::to_string(kFinalStatusRereads + 1) + " times");
        return TransferResult::Failed;
      }
    }
  }
}
