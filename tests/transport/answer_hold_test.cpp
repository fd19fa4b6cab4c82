// The main loop's answers over a pipe that records what it is asked to do: which answers are
// held, which written now and what leaves with them.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "transport/answer_hold.h"
#include "transport/line_writer.h"

namespace electron_morvane {
namespace {

// Writes as the host would see them: each WriteNow or WriteHeld carries what was held before it.
class RecordingAnswerPipe final : public AnswerHold::Pipe {
 public:
  bool moreRead = false;
  std::vector<std::string> writes;
  std::string held;
  std::size_t mostHeld = 0;

  bool HasBufferedLine() override { return moreRead; }
  void Hold(std::string text) override {
    held += text + "\n";
    if (held.size() > mostHeld) mostHeld = held.size();
  }
  void WriteNow(std::string text) override { Write(held + text + "\n"); }
  void WriteHeld() override { Write(held); }

 private:
  void Write(const std::string& bytes) {
    writes.push_back(bytes);
    held.clear();
  }
};

// One line handled: its answer (none when it needs none), and whether another line is read
// already.
struct Step {
  ReplyLine reply;
  bool moreRead;
};

struct HoldCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> writes;  // every answer must be among them once the steps are done
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class AnswerHoldCases : public ::testing::TestWithParam<HoldCase> {};

TEST_P(AnswerHoldCases, EveryAnswerIsWrittenOnceNothingMoreIsRead) {
  RecordingAnswerPipe pipe;
  AnswerHold answers(pipe);
  for (const Step& step : GetParam().steps) {
    pipe.moreRead = step.moreRead;
    answers.Send(step.reply);
  }
  EXPECT_EQ(pipe.writes, GetParam().writes);
  EXPECT_EQ(pipe.held, "") << "answers left held with nothing more to read";
}

INSTANTIATE_TEST_SUITE_P(
    AnswerHold, AnswerHoldCases,
    ::testing::Values(
        HoldCase{"OneRequestAlone", {{"a", false}}, {"a\n"}},
        HoldCase{"PipelinedRequests",
                 {{"a", true}, {"b", true}, {"c", false}},
                 {"a\nb\nc\n"}},
        HoldCase{"PipelinedRequestsThenALineWithoutAnswer",
                 {{"a", true}, {"b", true}, {std::nullopt, false}},
                 {"a\nb\n"}},
        HoldCase{"ALineWithoutAnswerBetweenPipelinedRequests",
                 {{"a", true}, {std::nullopt, true}, {"b", false}},
                 {"a\nb\n"}},
        HoldCase{"ALineWithoutAnswerWithNothingHeld", {{std::nullopt, false}}, {}},
        HoldCase{"TwoBatches",
                 {{"a", true}, {"b", false}, {"c", true}, {std::nullopt, false}},
                 {"a\nb\n", "c\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers to a long run of pipelined requests leave in batches: what is held never adds up
// beyond the bound (and the answer that reaches it).
TEST(AnswerHold, HeldAnswersNeverExceedTheBound) {
  RecordingAnswerPipe pipe;
  AnswerHold answers(pipe);
  const std::string answer(999, 'a');
  const std::size_t count = 4 * LineWriter::kMostHeldBytes / answer.size();
  pipe.moreRead = true;
  for (std::size_t i = 0; i < count; ++i) answers.Send(answer);
  EXPECT_LE(pipe.mostHeld, LineWriter::kMostHeldBytes);
  std::size_t written = 0;
  for (const std::string& write : pipe.writes) {
    EXPECT_LE(write.size(), LineWriter::kMostHeldBytes + answer.size() + 1);
    written += write.size();
  }
  EXPECT_EQ(written + pipe.held.size(), count * (answer.size() + 1));
}

}  // namespace
}  // namespace electron_morvane
