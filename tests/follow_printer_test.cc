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

}  // namespace
}  // namespace kavlin
