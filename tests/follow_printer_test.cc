// The follow printer asks once per follow whether standard output is a
// terminal (the question is a system call per asking), and its answer still
// decides every line: escaped for a terminal, byte for byte for a pipe.
#include "commands/follow_printer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace kavlin {
namespace {

// Counts how often the printer asks.
class CountingOutput final : public Output {
 public:
  explicit CountingOutput(bool terminal) : terminal_(terminal) {}
  void write(std::string_view bytes) override { data.append(bytes); }
  bool isTerminal() const override {
    ++asked;
    return terminal_;
  }
  std::string data;
  mutable int asked = 0;

 private:
  bool terminal_;
};

TEST(FollowPrinter, AsksWhetherOutputIsATerminalOncePerFollow) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    CountingOutput out(terminal);
    StringOutput err;
    {
      FollowPrinter printer(/*jsonl=*/false, out, err);
      for (int i = 0; i < 1000; ++i) {
        std::string id = "e" + std::to_string(i);
        std::string_view text = "\x1b[2Jstep";
        printer.message(FollowedMessage{id, text, {}, nullptr});
        if (i % 100 == 0) printer.flush();
      }
      Json receipt{
          {"request", Json{{"reply", "done\x07"}, {"state", "completed"}}}};
      printer.completed(receipt);
    }
    EXPECT_EQ(out.asked, 1);
    std::string step = terminal ? "\\x1b[2Jstep\n" : "\x1b[2Jstep\n";
    std::string want;
    for (int i = 0; i < 1000; ++i) want += step;
    want += terminal ? "done\\x07\n" : "done\x07\n";
    EXPECT_EQ(out.data, want);
  }
}

// Lines are held up to a fixed size between writes: lines of every size
// around that size, held, written at once or cut off by a flush, come out
// whole and in order, and nothing waits past a flush.
TEST(FollowPrinter, LinesAroundTheHoldingSizeComeOutWholeAndInOrder) {
  constexpr size_t kHold = FollowPrinter::kHoldSize;
  CountingOutput out(false);
  StringOutput err;
  FollowPrinter printer(/*jsonl=*/true, out, err);
  std::string want;
  const size_t sizes[] = {1,         kHold - 2, 0,         kHold - 1, kHold,
                          kHold + 1, 100,       kHold / 2, kHold / 2, 3};
  char fill = 'a';
  for (size_t n : sizes) {
    const std::string line(n, fill++);
    printer.message(FollowedMessage{"id", {}, line, nullptr});
    want += line + "\n";
  }
  printer.flush();
  EXPECT_EQ(out.data, want);
  printer.message(FollowedMessage{"id", {}, "{}", nullptr});
  printer.flush();
  EXPECT_EQ(out.data, want + "{}\n");
}

}  // namespace
}  // namespace kavlin
