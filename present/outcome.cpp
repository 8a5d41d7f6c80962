#include "present/outcome.h"

#include "client/execute.h"
#include "platform/ascii_words.h"
#include "platform/interrupt.h"
#include "present/table.h"

namespace present {

void print_result(Display& state, client::ResultSet& result, std::string_view first_word,
                  std::int64_t start_ms, std::optional<std::int64_t> end_ms) {
  platform::Out& out = state.out;
  std::optional<platform::BreakHandler> break_handler;
  bool streamed = false;
  if (result.reply_kind == client::ReplyKind::rows && !result.complete) {
    if (state.describe_mode) {
      client::skip_rows(result, state.notices);  // a description shows no rows
    } else if (!client::read_rows_within(result, state.notices, display_window)) {
      // An error that came with the first rows decides the outcome as for a
      // whole result: the rows are read and counted, not shown.
      if (is_failure_reply(result)) {
        client::skip_rows(result, state.notices);
      } else {
        streamed = true;
      }
    }
  }
  if (streamed) {
    const std::int64_t reply_end = print_streamed_table(state, result, break_handler);
    if (!end_ms) end_ms = reply_end;
  } else if (!end_ms) {
    end_ms = state.millis();
  }
  // Ctrl+C cut the reply off: the caller says so; no count or time is known.
  if (result.cut && platform::interrupt_cut()) return;
  if (result.ok || result.message_kind == client::MessageKind::warning) {
    switch (result.reply_kind) {
      case client::ReplyKind::insert:
      case client::ReplyKind::update:
      case client::ReplyKind::remove:
        out.printf("\r\nTotal %d records effected.\r\n", result.inserted + result.updated + result.deleted);
        break;
      case client::ReplyKind::rows:
        if (state.describe_mode) {
          print_description(state, result);
          return;
        }
        if (!streamed) print_table(state, result, break_handler);
        if (!platform::iequals(first_word, "desc") && !platform::iequals(first_word, "show")) {
          out.printf("\r\nTotal %d records.\r\n", result.row_count);
        }
        break;
      case client::ReplyKind::none:
        out.printf("\r\nExecute successful.");
        break;
    }
    if (state.settings.show_use_time) out.printf("Use time:%d ms.     \r\n", static_cast<int>(*end_ms - start_ms));
  }
  break_handler.reset();
  const std::string message = out.shown(result.message != nullptr ? result.message : "");
  switch (result.message_kind) {
    case client::MessageKind::warning:
      out.printf("Warnning: %s\r\n\r\n", message.c_str());
      break;
    case client::MessageKind::error:
      out.printf("Error: %s\r\n\r\n", message.c_str());
      state.failed = true;
      break;
    case client::MessageKind::fatal:
      out.printf("Fatal: %s\r\n\r\n", message.c_str());
      state.failed = true;
      break;
    case client::MessageKind::none:
      break;
  }
}

}  // namespace present
