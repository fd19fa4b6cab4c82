/*
 * Holds each answer while another request is already buffered, and writes all held ones once input
 * runs dry or kMostHeldBytes add up.
 */
#include "transport/answer_hold.h"

#include <utility>

#include "transport/line_writer.h"

namespace electron_morvane {

void AnswerHold::Send(ReplyLine reply) {
  const bool moreRead = pipe.HasBufferedLine();
  if (reply) {
    held += reply->size();
    if (moreRead && held < LineWriter::kMostHeldBytes) {
      pipe.Hold(std::move(*reply));
      return;
    }
    held = 0;
    pipe.WriteNow(std::move(*reply));
  } else if (held > 0 && !moreRead) {
    held = 0;
    pipe.WriteHeld();
  }
}

}  // namespace electron_morvane
