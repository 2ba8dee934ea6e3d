// The event-stream line reader, block parser and identifier set, driven on
// scripted chunk sequences.
#include "service/event_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/id_set.h"

namespace kavlin {
namespace {

// When `tooLong` is set, `lines` still holds what was read before the long line.
struct Lines {
  std::vector<std::string> lines;
  bool tooLong = false;
};

// Feeds the chunks in order and collects every complete line.
Lines readLines(const std::vector<std::string>& chunks) {
  LineReader reader;
  Lines got;
  for (const std::string& chunk : chunks) {
    reader.feed(chunk);
    // One chunk can complete several lines, so the reader is drained until it asks for more before
    // the next chunk is fed.
    while (true) {
      std::string_view line;
      LineReader::Next n = reader.next(line);
      if (n == LineReader::Next::kNeedMore) break;
      if (n == LineReader::Next::kTooLong) {
        // Stops at the first long line and leaves the remaining chunks unfed.
        got.tooLong = true;
        return got;
      }
      // `line` is only a view, so its bytes are copied before the reader is called again.
      got.lines.emplace_back(line);
    }
  }
  return got;
}

using V = std::vector<std::string>;

TEST(LineReader, LineEnds) {
  struct Case {
    const char* name;
    std::string input;
    V want;
  };
  // Just one CR directly before the LF belongs to the line end; any other CR is content. The row
  // with NUL bytes gives explicit lengths, because a plain literal would end at its first NUL.
  const Case cases[] = {
      {"lf", "a\nbb\n\nc\n", {"a", "bb", "", "c"}},
      {"crlf", "a\r\nbb\r\n\r\n", {"a", "bb", ""}},
      {"lone cr stays", "a\rb\n\r\n", {"a\rb", ""}},
      {"only the last cr goes", "a\r\r\n", {"a\r"}},
      {"cr at the end of a chunk", "x\r", {}},
      {"unterminated last line is never given", "a\nrest", {"a"}},
      {"nul bytes",
       std::string("a\0b\n\0\n", 6),
       {std::string("a\0b", 3), std::string("\0", 1)}},
      {"invalid utf-8 passes through",
       "\xff\xfe\xc3\n\xed\xa0\x80\n",
       {"\xff\xfe\xc3", "\xed\xa0\x80"}},
  };
  for (const Case& c : cases) {
    Lines got = readLines({c.input});
    EXPECT_FALSE(got.tooLong) << c.name;
    EXPECT_EQ(got.lines, c.want) << c.name;
  }
}

TEST(LineReader, SameLinesWhereverTheChunksSplit) {
  const std::string stream =
      "event: message\r\ndata: {\"a\":1}\n\nx\ry\r\n\r\n: c\n\n\nlast";
  const V want = readLines({stream}).lines;
  // Guards the reference result itself, as the splits below are only compared with it. The eight
  // lines include four empty ones; "last" has no LF and does not count.
  ASSERT_EQ(want.size(), 8u);
  // Tries each pair of cut points, including equal ones, which give empty chunks, and the cut
  // between a CR and its LF.
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); ++j) {
      Lines got = readLines(
          {stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)});
      ASSERT_EQ(got.lines, want) << "split at " << i << " and " << j;
    }
  }
  // With one byte per chunk, any line longer than its LF has to be gathered over several feeds.
  V bytes;
  for (char b : stream) bytes.emplace_back(1, b);
  EXPECT_EQ(readLines(bytes).lines, want);
}

// The limit of 262144 bytes includes the line end. So 262142 bytes with CRLF fit and 262143 with
// CRLF do not, though 262143 with a bare LF do. The last row has no LF yet but is already refused,
// since even one more byte would pass the limit.
TEST(LineReader, LongestLineThatFitsWithItsLineEnd) {
  const std::string fits(kMaxStreamLine - 1, 'x');  // + LF = the limit
  const std::string over(kMaxStreamLine, 'x');
  struct Case {
    const char* name;
    std::string input;
    bool tooLong;
  };
  const Case cases[] = {
      {"262143 + LF", fits + "\n", false},
      {"262142 + CRLF", fits.substr(1) + "\r\n", false},
      {"262143 + CRLF", fits + "\r\n", true},
      {"262144 + LF", over + "\n", true},
      {"262145 + LF", over + "x\n", true},
      {"262144 without its LF yet", over, true},
  };
  for (const Case& c : cases) {
    // Whole, and in odd pieces so that the line has to be gathered.
    V pieces;
    // 4099 does not divide the limit, so a full piece never ends exactly on it; 262144 bytes make
    // 63 full pieces and one of 3907.
    for (size_t i = 0; i < c.input.size(); i += 4099) {
      pieces.push_back(c.input.substr(i, 4099));
    }
    for (const V& chunks : {V{c.input}, pieces}) {
      Lines got = readLines(chunks);
      EXPECT_EQ(got.tooLong, c.tooLong) << c.name;
      if (!c.tooLong) {
        ASSERT_EQ(got.lines.size(), 1u) << c.name;
        // The content is nothing but 'x', so a CR anywhere means the line end took two bytes and
        // not one.
        EXPECT_EQ(got.lines[0].size(), c.input.find('\r') == std::string::npos
                                           ? c.input.size() - 1
                                           : c.input.size() - 2)
            << c.name;
      }
    }
  }
  // Short lines before and after a long one are unaffected, and the reader
  // stays ended once a line was too long.
  Lines got = readLines({"a\n" + fits + "\nb\n" + over + "\nc\n"});
  EXPECT_TRUE(got.tooLong);
  // "a", the longest line that fits, and "b" come through; "c" lies behind the long line and is
  // never given.
  EXPECT_EQ(got.lines.size(), 3u);
  EXPECT_EQ(got.lines[2], "b");
}

struct Parsed {
  std::vector<std::pair<std::string, std::string>> blocks;
  bool tooLarge = false;
};

// Feeds lines that are already split, so the parser is tested without LineReader. A block is
// copied out as soon as it is reported, before another line can change the parser's state.
Parsed parseLines(const V& lines) {
  BlockParser parser;
  Parsed got;
  for (const std::string& l : lines) {
    BlockParser::Step s = parser.line(l);
    if (s == BlockParser::Step::kTooLarge) {
      got.tooLarge = true;
      break;
    }
    if (s == BlockParser::Step::kBlock) {
      got.blocks.emplace_back(parser.block().event, parser.block().data);
    }
  }
  return got;
}

TEST(BlockParser, FieldsAndBlocks) {
  using B = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    V lines;
    B want;
  };
  // Data pieces are trimmed and joined with nothing between them, unlike the event-stream
  // standard, which puts a line feed there: `{"a":` and `"b c" }` become `{"a":"b c" }`. A block
  // needs an event name to be reported but no data, and field names are matched by exact case.
  const Case cases[] = {
      {"one block", {"event: message", "data: {}", ""}, {{"message", "{}"}}},
      {"data pieces trimmed and joined",
       {"event:message", "data:  {\"a\":", "data:\t\"b c\" } ", ""},
       {{"message", "{\"a\":\"b c\" }"}}},
      {"unicode white space trimmed",
       {"event:\xc2\xa0"
        "cursor\xe3\x80\x80",
        "data: \xe2\x80\xa9x\x0b", ""},
       {{"cursor", "x"}}},
      {"later event line wins",
       {"event: a", "event: b", "data: 1", ""},
       {{"b", "1"}}},
      {"no event line: dropped", {"data: 1", "", "event: e", ""}, {{"e", ""}}},
      {"other fields and comments ignored",
       {": hi", "id: 7", "retry: 10", "Event: x", "data", "event: m", "data: 1",
        ""},
       {{"m", "1"}}},
      {"state cleared after each block",
       {"event: a", "data: 1", "", "data: 2", "", "event: b", ""},
       {{"a", "1"}, {"b", ""}}},
      {"not closed by an empty line: never given", {"event: a", "data: 1"}, {}},
      {"cr kept by the reader is trimmed",
       {"event: a\r", "data: 1\r", ""},
       {{"a", "1"}}},
  };
  for (const Case& c : cases) {
    Parsed got = parseLines(c.lines);
    EXPECT_FALSE(got.tooLarge) << c.name;
    EXPECT_EQ(got.blocks, c.want) << c.name;
  }
}

TEST(BlockParser, DataOfOneBlockIsBounded) {
  // Sixteen bytes below the line limit leaves room for "data: " and a line end, so the lines are
  // ones LineReader could really deliver.
  const std::string piece(kMaxStreamLine - 16, 'd');
  const size_t full = kMaxBlockData / piece.size();
  V lines{"event: message"};
  for (size_t i = 0; i < full; ++i) lines.push_back("data: " + piece);
  // Whatever the full pieces leave over, so that the sum is exactly kMaxBlockData whether or not
  // the piece size divides it.
  const size_t rest = kMaxBlockData - full * piece.size();
  lines.push_back("data: " + std::string(rest, 'd'));
  lines.push_back("");
  // Exactly the limit is still one block ...
  Parsed got = parseLines(lines);
  ASSERT_FALSE(got.tooLarge);
  ASSERT_EQ(got.blocks.size(), 1u);
  EXPECT_EQ(got.blocks[0].second.size(), kMaxBlockData);
  // ... one byte more is not, even without a name yet.
  lines.back() = "data: d";
  // With the event line gone and the closing empty line replaced by one more data byte, the parser
  // has to count while data arrives, not when a named block is complete.
  lines.erase(lines.begin());
  EXPECT_TRUE(parseLines(lines).tooLarge);
}

std::vector<std::pair<std::string, std::string>> readBlocks(
    const std::string& secret, const V& chunks, bool* ended = nullptr) {
  EventStreamReader reader(secret, "[credential]");
  std::vector<std::pair<std::string, std::string>> got;
  // One buffer overwritten whole by every chunk, as the follower reads:
  // anything the reader kept pointing into an earlier chunk, past the new
  // chunk's end included, shows up as wrong bytes.
  size_t largest = 0;
  for (const std::string& chunk : chunks)
    largest = std::max(largest, chunk.size());
  std::string buffer(largest, '#');
  for (const std::string& chunk : chunks) {
    buffer.assign(largest, '#');
    buffer.replace(0, chunk.size(), chunk);
    reader.feed(std::string_view(buffer).substr(0, chunk.size()));
    while (true) {
      StreamBlock b;
      EventStreamReader::Next n = reader.next(b);
      if (n == EventStreamReader::Next::kNeedMore) break;
      if (n == EventStreamReader::Next::kEnd) {
        if (ended) *ended = true;
        return got;
      }
      got.emplace_back(b.event, b.data);
    }
  }
  return got;
}

// The second block splits the secret after "oka.0123456789ab", so neither data line contains it
// whole. It can be found only after the pieces are joined, which is why redacting line by line is
// not enough.
TEST(EventStreamReader, RedactsLinesAndJoinedData) {
  const std::string secret = "oka.0123456789abcdef.fedcba9876543210";
  using B = std::vector<std::pair<std::string, std::string>>;
  // In one line, twice, and split over two data lines.
  B got = readBlocks(
      secret, {"event: message\ndata: {\"t\":\"" + secret + "/" + secret +
               "\"}\n\nevent: message\n"
               "data: {\"t\":\"oka.0123456789ab\n"
               "data: cdef.fedcba9876543210\"}\n\n"});
  B want{{"message", "{\"t\":\"[credential]/[credential]\"}"},
         {"message", "{\"t\":\"[credential]\"}"}};
  EXPECT_EQ(got, want);
  // Without a secret nothing changes.
  EXPECT_EQ(readBlocks("", {"event: e\ndata: " + secret + "\n\n"}),
            (B{{"e", secret}}));
}

// A block's data is kept without copying while it can be, so it must be
// copied before the chunk under it is replaced: every way a block's data
// can outlive its chunk, in a buffer each chunk overwrites.
TEST(EventStreamReader, BlockDataOutlivesItsChunk) {
  const std::string secret = "oka.SECRET";
  using B = std::vector<std::pair<std::string, std::string>>;
  // In each row the empty line that closes the block arrives in a later chunk than its first data,
  // so the data has to survive at least one overwrite of the buffer.
  struct Case {
    const char* name;
    V chunks;
    B want;
  } cases[] = {
      {"data line, then the empty line in the next chunk",
       {"event: m\ndata: {\"a\":1}\n", "\n"},
       {{"m", "{\"a\":1}"}}},
      {"data line spanning chunks",
       {"event: m\ndata: ab", "cd\n", "\n"},
       {{"m", "abcd"}}},
      {"redacted data line, then more lines",
       {"event: m\ndata: x" + secret + "y\nid: 1\n", "\n"},
       {{"m", "x[credential]y"}}},
      {"second data line in a later chunk",
       {"event: m\ndata: ab\n", "data: cd\n\n"},
       {{"m", "abcd"}}},
      {"the event line after the data",
       {"data: ab\n", "event: m\n", "\n"},
       {{"m", "ab"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readBlocks(secret, c.chunks), c.want) << c.name;
  }
}

// The common message block is read straight from the chunk; fed one byte
// at a time, no chunk ever holds it whole, so every block goes line by line.
// Both must give the same blocks, for that form and every near miss, at
// every place the stream can be cut in two.
TEST(EventStreamReader, MessageBlocksReadWholeAsLineByLine) {
  const std::string secret = "oka.SECRET";
  const std::string stream =
      "event: message\ndata: {\"a\":1}\n\n"
      "event: message\ndata:{\"b\":2} \n\n"        // no space, one after
      "event: message\ndata: \n\n"                 // empty data
      "event: message\r\ndata: {\"c\":3}\r\n\r\n"  // CR LF
      "event: message\ndata: {\"d\":4}\r\n\n"
      "event: message\ndata: x" +
      secret +
      "y\n\n"                                         // redacted
      "event: message\ndata: {\"e\":5}\ndata: 6\n\n"  // two data lines
      "event: message\ndata: {\"f\":7}\nid: 1\n\n"
      "data: 8\nevent: message\ndata: 9\n\n"  // inside a block
      "event: cursor\ndata: {}\n\n"
      ": comment\nevent: message\ndata: \t{\"g\":10}\u00a0\n\n"
      "event: message\ndata: {\"h\":11}\n\n"
      "event: message\ndata: {\"h\":12}\n";  // the stream ends in the block
  V bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  const auto want = readBlocks(secret, bytes);
  ASSERT_EQ(want.size(), 12u);
  EXPECT_EQ(want[0].second, "{\"a\":1}");
  EXPECT_EQ(want[5].second, "x[credential]y");
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(readBlocks(secret, {stream.substr(0, cut), stream.substr(cut)}),
              want)
        << cut;
  }
  // A secret inside the event line itself, which the fast path never reads.
  EXPECT_EQ(readBlocks("message", {"event: message\ndata: 1\n\n"}),
            (std::vector<std::pair<std::string, std::string>>{
                {"[credential]", "1"}}));
}

TEST(EventStreamReader, EndsAtTooLongLineAndKeepsEarlierBlocks) {
  bool ended = false;
  // The second chunk reaches the limit without an LF, which ends the stream. Block "a" was already
  // complete and is kept; "b" is never reached.
  auto got = readBlocks(
      "", {"event: a\n\n", std::string(kMaxStreamLine, 'x'), "\nevent: b\n\n"},
      &ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "a");
}

TEST(IdSet, AgreesWithAReferenceSet) {
  IdSet ids;
  std::set<std::string> ref;
  // The fixed seed gives the same identifiers on each run, so a failure can be repeated and the
  // index in its message finds the culprit.
  std::mt19937 rng(7);
  for (int i = 0; i < 50000; ++i) {
    // Short and long identifiers, NUL bytes and the empty one, many repeats.
    std::string id = "e" + std::to_string(rng() % 30000);
    if (i % 7 == 0) id += std::string(40, 'z');
    // The suffix starts with a NUL byte, so "e5" and "e5" with this suffix must count as
    // different; comparing them as C strings would merge them.
    if (i % 11 == 0) id += std::string(1, '\0') + "n";
    if (i == 123) id.clear();
    bool fresh = ref.insert(id).second;
    ASSERT_EQ(ids.insert(id), fresh) << i;
  }
  EXPECT_EQ(ids.size(), ref.size());
  for (const std::string& id : ref) EXPECT_TRUE(ids.contains(id));
  // The numbers drawn end at 29999 and neither suffix adds digits, so this identifier was never
  // inserted.
  EXPECT_FALSE(ids.contains("e30001"));
  ids.clear();
  EXPECT_EQ(ids.size(), 0u);
  EXPECT_FALSE(ids.contains("e1"));
  // After clear the set must take a known identifier as new again, not just report a size of zero.
  EXPECT_TRUE(ids.insert("e1"));
}

}  // namespace
}  // namespace kavlin
