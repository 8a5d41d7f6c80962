#include "server/request.h"

#include "wire/codes.h"

namespace server {

namespace {
constexpr int max_params = 100;
}  // namespace

RequestRead read_request(SessionStream& stream, const ServerOptions& limits, SessionMemory& memory, Request& request,
                         std::string& problem) {
  std::uint8_t marker = stream.read_byte();
  if (marker == wire::request::keep_alive) return RequestRead::keep_going;
  if (marker != wire::request::statement) {
    problem = "malformed request: unknown request byte";
    return RequestRead::malformed;
  }
  std::int32_t length = stream.read_int32();
  if (length < 0 || static_cast<std::size_t>(length) > limits.max_statement_bytes) {
    problem = "statement of " + std::to_string(length) + " bytes is over the limit of " +
              std::to_string(limits.max_statement_bytes) + " bytes";
    return RequestRead::malformed;
  }
  request.text.clear();
  stream.read_growing(request.text, static_cast<std::size_t>(length));
  if (stream.read_byte() != 0) {
    problem = "malformed request: the statement is not followed by a zero byte";
    return RequestRead::malformed;
  }
  std::int32_t count = stream.read_int32();
  if (count < 0 || count > max_params) {
    problem = "malformed request: " + std::to_string(count) + " parameters (at most 100)";
    return RequestRead::malformed;
  }
  request.values.assign(static_cast<std::size_t>(count), std::string());
  request.kinds.assign(static_cast<std::size_t>(count), 0);
  std::size_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    stream.read_int16();
    stream.read_int16();
    request.kinds[static_cast<std::size_t>(i)] = stream.read_int16();
    std::int32_t n = stream.read_int32();
    total += n < 0 ? 0 : static_cast<std::size_t>(n);
    if (n < 0 || static_cast<std::size_t>(n) > limits.max_value_bytes || total > limits.max_request_bytes) {
      problem = "parameter " + std::to_string(i + 1) + " of " + std::to_string(n) + " bytes is over the limit of " +
                std::to_string(limits.max_value_bytes) + " bytes";
      return RequestRead::malformed;
    }
    if (!memory.take(n)) {
      problem = "parameter " + std::to_string(i + 1) + " of " + std::to_string(n) +
                " bytes does not fit in this session's share of the server's memory budget (" +
                MemoryBudget::mib_text(memory.budget().session_share()) + ")";
      return RequestRead::malformed;
    }
    request.held_bytes += n;
    stream.read_growing(request.values[static_cast<std::size_t>(i)], static_cast<std::size_t>(n));
  }
  return RequestRead::request;
}

}  // namespace server
