// Client::follow: watches an agent's event stream until one request ends,
// resuming from the last cursor after every interruption, recovering from an
// expired cursor through the snapshot, and reading the request's receipt
// between connections so that a missed final event is still noticed.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/id_set.h"
#include "service/client.h"
#include "service/event_stream.h"

namespace kavlin {
namespace {

constexpr const char* kRequestFailed = "request failed; read its receipt";
constexpr const char* kSnapshotNotice =
    "Event cursor expired; snapshot recovered. Some earlier progress may be "
    "unavailable.\n";
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kSeenLimit = 4096;

// 408, 429 and 5xx are worth another try; other answers will not change.
bool transientStatus(int64_t status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

enum class Outcome { kNone, kCompleted, kFailed };

// Gathers what the events of one chunk of the stream print, to be written
// in one go before the follower waits for the next chunk: a fast stream then
// costs one write per chunk instead of one per event, and nothing printed is
// held back while the stream is quiet.
class LineBatch final : public Output {
 public:
  explicit LineBatch(Output& to) : to_(to) {}
  void write(std::string_view bytes) override {
    // A large line goes out as it is rather than through a copy.
    if (bytes.size() >= kFlushAt) {
      flush();
      to_.write(bytes);
      return;
    }
    buf_.append(bytes);
    if (buf_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (buf_.empty()) return;
    to_.write(buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 256 * 1024;
  Output& to_;
  std::string buf_;
};

// True when no byte of `s` is outside ASCII.
bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

class Follower {
 public:
  Follower(const Client& client, const ContextPtr& ctx,
           const std::string& agentPath, const std::string& requestID,
           const std::string& after, bool jsonl, Output& out, Output& err)
      : client_(client),
        ctx_(ctx),
        agentPath_(agentPath),
        requestID_(requestID),
        cursor_(after),
        jsonl_(jsonl),
        out_(out),
        err_(err),
        batch_(out),
        asciiToken_(isASCII(client.Token)) {}

  Result<void> run();

 private:
  // One connection: Outcome, or a final error. Ends of the stream that are
  // not failures of the follow (a drop, a line too long) give kNone.
  Result<Outcome> connect();
  Result<Outcome> readStream(Response& stream);
  Result<Outcome> readBlocks(Response& stream);
  Result<Outcome> dispatch(const StreamBlock& block);
  // The same for a message whose data is already in the writer's own form;
  // nullopt sends it the general way.
  std::optional<Result<Outcome>> dispatchCanonical(std::string_view data);
  Result<Outcome> onMessage(std::string_view eventID,
                            std::optional<std::string_view> requestID,
                            std::optional<std::string_view> type);
  void onCursorEvent(std::string_view data);
  Result<void> recoverSnapshot();
  // What the receipt says: kNone while the request runs or when the
  // receipt cannot be read for a reason that may pass.
  Result<Outcome> checkReceipt();

  Json decodeRedacted(std::string_view data, bool& ok) const;

  const Client& client_;
  ContextPtr ctx_;
  const std::string& agentPath_;
  const std::string& requestID_;
  std::string cursor_;
  bool jsonl_;
  Output& out_;
  Output& err_;
  LineBatch batch_;  // stdout while a stream is being read
  bool asciiToken_;
  IdSet seen_;
  std::vector<char> buf_;
};

Result<void> Follower::run() {
  auto wait = std::chrono::milliseconds(500);
  buf_.resize(kReadChunk);
  while (true) {
    Result<Outcome> got = connect();
    if (got && *got == Outcome::kNone && !requestID_.empty()) {
      got = checkReceipt();
    }
    if (!got) return got.error();
    if (*got == Outcome::kCompleted) return ok();
    if (*got == Outcome::kFailed) return Error(kRequestFailed);
    if (ctx_->done()) return ctx_->err();
    if (!ctx_->sleepFor(wait)) return ctx_->err();
    if (wait < std::chrono::seconds(5)) wait *= 2;
    if (seen_.size() > kSeenLimit) seen_.clear();
  }
}

Result<Outcome> Follower::connect() {
  auto stream = client_.request(
      ctx_, "GET", eventPath(agentPath_, cursor_, requestID_), std::nullopt,
      /*stream=*/true);
  if (stream) {
    Result<Outcome> got = readStream(**stream);
    (*stream)->close();
    return got;
  }
  const APIError* api = stream.error().api();
  if (!api) return Outcome::kNone;  // unreachable, time limit, context end
  if (api->Code == "cursor_expired") {
    Result<void> recovered = recoverSnapshot();
    if (!recovered) return recovered.error();
    return Outcome::kNone;
  }
  if (transientStatus(api->Status)) return Outcome::kNone;
  return stream.error();
}

Result<Outcome> Follower::readStream(Response& stream) {
  Result<Outcome> got = readBlocks(stream);
  batch_.flush();
  return got;
}

Result<Outcome> Follower::readBlocks(Response& stream) {
  EventStreamReader reader(client_.Token, kCredentialMarker);
  while (true) {
    StreamBlock block;
    switch (reader.next(block)) {
      case EventStreamReader::Next::kEnd:
        return Outcome::kNone;
      case EventStreamReader::Next::kNeedMore: {
        batch_.flush();
        Result<size_t> n = stream.read(buf_.data(), buf_.size());
        // A drop, the exchange's time limit or the context's end: the
        // caller reads the receipt and decides.
        if (!n || *n == 0) return Outcome::kNone;
        reader.feed(std::string_view(buf_.data(), *n));
        break;
      }
      case EventStreamReader::Next::kBlock: {
        Result<Outcome> got = dispatch(block);
        if (!got || *got != Outcome::kNone) return got;
        break;
      }
    }
  }
}

// Decodes data already redacted as text. A JSON escape can spell the
// credential without containing it, so the decoded strings are redacted too;
// without any escape, an ASCII credential in a decoded string would have been
// in the text as well, and that walk is saved.
Json Follower::decodeRedacted(std::string_view data, bool& ok) const {
  Result<Json> v = decodeJSON(data);
  ok = v.has_value();
  if (!ok) return Json();
  if (!asciiToken_ || data.find('\\') != std::string_view::npos) {
    redactStrings(*v, client_.Token, kCredentialMarker);
  }
  return std::move(v).value();
}

Result<Outcome> Follower::dispatch(const StreamBlock& block) {
  if (block.event == "cursor") {
    onCursorEvent(block.data);
    return Outcome::kNone;
  }
  if (block.event != "message") return Outcome::kNone;

  if (auto fast = dispatchCanonical(block.data)) return *fast;

  bool decoded;
  Json event = decodeRedacted(block.data, decoded);
  if (!decoded || !(event.isObject() || event.isNull())) {
    return Error("invalid event stream");
  }
  const Json* id = getMember(event, "event_id");
  if (!id || !id->isString() || id->string().empty()) {
    return Error("event stream has no cursor");
  }
  std::string_view eventID = id->string();
  if (seen_.insert(eventID)) {
    if (jsonl_) {
      writeJSONLine(batch_, event);
    } else if (const Json* text = getMember(event, "text");
               text && !text->string().empty()) {
      batch_.write(text->string());
      batch_.write("\n");
    }
  }
  const Json* request = getMember(event, "request_id");
  const Json* type = getMember(event, "type");
  auto text = [](const Json* v) -> std::optional<std::string_view> {
    if (!v || !v->isString()) return std::nullopt;
    return v->string();
  };
  return onMessage(eventID, text(request), text(type));
}

std::optional<Result<Outcome>> Follower::dispatchCanonical(
    std::string_view data) {
  // Without any escape, the decoded strings are the text's own bytes, which
  // were redacted already (an ASCII credential cannot hide in them).
  if (!asciiToken_) return std::nullopt;
  std::optional<std::string_view> m[4];  // event_id, request_id, text, type
  if (!scanCanonicalObject(data, {"event_id", "request_id", "text", "type"},
                           m)) {
    return std::nullopt;
  }
  if (!m[0] || m[0]->empty()) return Error("event stream has no cursor");
  if (seen_.insert(*m[0])) {
    if (jsonl_) {
      batch_.write(data);
      batch_.write("\n");
    } else if (m[2] && !m[2]->empty()) {
      batch_.write(*m[2]);
      batch_.write("\n");
    }
  }
  return onMessage(*m[0], m[1], m[3]);
}

Result<Outcome> Follower::onMessage(std::string_view eventID,
                                    std::optional<std::string_view> requestID,
                                    std::optional<std::string_view> type) {
  Outcome outcome = Outcome::kNone;
  if (!requestID_.empty() && requestID && *requestID == requestID_) {
    if (type == "reply") outcome = Outcome::kCompleted;
    if (type == "failed") outcome = Outcome::kFailed;
  }
  cursor_ = eventID;
  return outcome;
}

void Follower::onCursorEvent(std::string_view data) {
  bool decoded;
  Json v = decodeRedacted(data, decoded);
  if (!decoded || !(v.isObject() || v.isNull())) return;
  for (const JsonMember& m : v.members()) {
    if (!m.value.isString()) return;
  }
  cursor_ = getString(v, "cursor");
  if (jsonl_) {
    writeJSONLine(batch_, Json{{"cursor", cursor_}, {"type", "cursor"}});
  }
}

Result<void> Follower::recoverSnapshot() {
  Result<Json> snap = client_.json(ctx_, "GET", agentPath_ + "/snapshot");
  if (!snap) {
    const APIError* api = snap.error().api();
    if (api && !transientStatus(api->Status)) return snap.error();
    return ok();  // keep the cursor and try again after the pause
  }
  cursor_ = getString(*snap, "cursor");
  err_.write(kSnapshotNotice);
  if (jsonl_) {
    writeJSONLine(out_, Json{{"snapshot", *snap}, {"type", "snapshot"}});
  }
  return ok();
}

Result<Outcome> Follower::checkReceipt() {
  Result<Json> receipt = client_.json(
      ctx_, "GET", agentPath_ + "/requests/" + escapePathSegment(requestID_));
  if (!receipt) {
    const APIError* api = receipt.error().api();
    if (api && api->Status >= 400 && api->Status <= 499 && api->Status != 408 &&
        api->Status != 429) {
      return receipt.error();
    }
    return Outcome::kNone;
  }
  const Json* request = getMember(*receipt, "request");
  if (!request || !request->isObject()) return Outcome::kNone;
  std::string state = getString(*request, "state");
  if (state == "failed") return Outcome::kFailed;
  if (state != "completed") return Outcome::kNone;
  if (jsonl_) {
    writeJSONLine(out_, *receipt);
  } else {
    const Json* reply = getMember(*request, "reply");
    out_.write(plainText(reply ? *reply : Json()) + "\n");
  }
  return Outcome::kCompleted;
}

}  // namespace

Result<void> Client::follow(const ContextPtr& ctx, const std::string& agentPath,
                            const std::string& requestID,
                            const std::string& after, bool jsonl, Output& out,
                            Output& err) const {
  return Follower(*this, ctx, agentPath, requestID, after, jsonl, out, err)
      .run();
}

}  // namespace kavlin
