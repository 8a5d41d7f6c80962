#include "console/statement_loop.h"

#include "console/change_command.h"
#include "console/classify.h"
#include "console/commands.h"
#include "console/console.h"
#include "console/line_editing.h"
#include "platform/ascii_words.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "session/execution.h"

namespace console {

namespace {

struct Loop {
  session::ConsoleState& state;
  const HandOver& hand_over;
  Classification classification;
  std::string line;  // the input line of the current turn
  LineEditing editing;

  void print_prompt() {
    present::SqlBuffer& buffer = state.buffer;
    if (buffer.lines != 0) {
      state.out.printf("%-4d ", buffer.lines + 1);
      return;
    }
    buffer.block = false;
    buffer.length = 0;
    classification = Classification{};
    state.describe_mode = false;
    if (state.settings.show_time) {
      platform::TimeOfDay now = platform::local_time_of_day();
      state.out.printf("\r\n%02d:%02d:%02d  SQL>", now.hour, now.minute, now.second);
    } else {
      state.out.printf("\r\nSQL> ");
    }
  }

  void run_buffer() {
    state.buffer.lines = 0;
    hand_over(state);
  }

  // What the buffer held before the pending statement's first line: Ctrl+C
  // gives the statement up and puts that back, so "/" runs what ran before.
  std::string text_before;
  std::string first_word_before;

  LoopStep turn() {
    print_prompt();
    int count;
    {
      platform::LineInterrupts interrupts;
      count = editing.read_line(line);
    }
    if (count == line_interrupted) return give_up_typing();
    if (count == end_of_input) return input_ended();
    // Ctrl+C from here to the next prompt is the work's (a statement, a command).
    platform::WorkInterrupts work;
    present::SqlBuffer& buffer = state.buffer;
    if (buffer.lines == 0 && platform::interrupts_taken()) {
      text_before = buffer.text;
      first_word_before = buffer.first_word;
    }
    if (count == over_long_line) {
      editing.line_dropped();
      state.out.printf("over max linesize");
      state.failed = true;
      buffer.lines = 0;
      return LoopStep::next_prompt;
    }
    editing.line_read(line);
    std::string_view view = line;
    std::size_t lead = platform::lead_of(view);
    if (platform::trimmed_length(view) == 0 && !buffer.block) {
      buffer.lines = 0;  // a statement that is not a block is given up; its text stays
      return LoopStep::next_prompt;
    }
    if (lead < view.size() && view[lead] == '/' && (lead + 1 == view.size() || platform::is_blank(view[lead + 1]))) {
      if (buffer.lines != 0 || !buffer.text.empty()) {
        run_buffer();
      } else {
        state.out.printf("nothing in the buffer\r\n");
        state.failed = true;
      }
      return LoopStep::next_prompt;
    }
    if (buffer.lines != 0) return continuation(view);
    return first_line(view, lead);
  }

  LoopStep first_line(std::string_view view, std::size_t lead) {
    present::SqlBuffer& buffer = state.buffer;
    if (is_marked_command(view[lead])) return run_marked_command(state, view);
    if ((view[lead] == 'c' || view[lead] == 'C') && lead + 1 < view.size() && view[lead + 1] == '/') {
      change_and_run(view.substr(lead + 2));
      return LoopStep::next_prompt;
    }
    std::string_view word = platform::word_until(view.substr(lead), " \t;");
    if (word.size() > present::max_first_word) {
      state.out.printf("ERROR：不支持的功能\\r\n");
      state.failed = true;
      return LoopStep::next_prompt;
    }
    buffer.first_word.assign(word);
    if (const Command* command = find_command(word)) {
      return command->run(state, CommandLine{view, word, view.substr(lead + word.size())});
    }
    switch (classify_first_line(state, classification, view)) {
      case FirstLine::refused:
        buffer.lines = 0;
        state.failed = true;
        break;
      case FirstLine::pending:
        break;
      case FirstLine::hand_over:
        buffer.length = static_cast<std::int32_t>(view.size() + 1);
        run_buffer();
        break;
    }
    return LoopStep::next_prompt;
  }

  LoopStep continuation(std::string_view view) {
    present::SqlBuffer& buffer = state.buffer;
    std::size_t length = static_cast<std::size_t>(buffer.length);
    // The text and its terminator must fit the statement buffer.
    if (length + view.size() + 1 >= present::sql_buffer_size) {
      state.out.printf("ERROR: the statement is longer than the sql buffer (%zu bytes); it was not run.\r\n",
                       present::sql_buffer_size);
      buffer.lines = 0;
      state.failed = true;
      return LoopStep::next_prompt;
    }
    buffer.text.resize(length);
    buffer.text.append(view);
    buffer.text.push_back('\n');
    buffer.length = static_cast<std::int32_t>(length + view.size() + 1);
    switch (classify_continuation(state, classification, view)) {
      case Continuation::refused:
        buffer.lines = 0;
        state.failed = true;
        return LoopStep::next_prompt;
      case Continuation::kind_open:
        ++buffer.lines;
        return LoopStep::next_prompt;
      case Continuation::pending:
        break;
    }
    if (!buffer.block && platform::last_non_blank(view) == ';') {
      run_buffer();
    } else {
      ++buffer.lines;
    }
    return LoopStep::next_prompt;
  }

  void change_and_run(std::string_view after_prefix) {
    Change change = change_statement_text(state.buffer.text, after_prefix);
    if (change.result != ChangeResult::changed) state.failed = true;
    switch (change.result) {
      case ChangeResult::usage:
        state.out.printf("\n“C/”Command correct usage：c/string1/string2\n");
        return;
      case ChangeResult::not_found:
        state.out.printf("A string that needs replacing is not found in the source string.");
        return;
      case ChangeResult::part_too_long:
        state.out.printf("ERROR: c/old/new takes at most %zu characters for each string; nothing was changed.\r\n",
                         max_change_part);
        return;
      case ChangeResult::result_too_long:
        state.out.printf("ERROR: the changed text would not fit the sql buffer (%zu bytes); nothing was changed.\r\n",
                         present::sql_buffer_size);
        return;
      case ChangeResult::changed:
        break;
    }
    state.out.printf("\n%s", change.text.c_str());
    state.buffer.text = std::move(change.text);
    state.buffer.length = 0;
    run_buffer();
  }

  // Ctrl+C at a prompt: the line and any unfinished statement are dropped,
  // none of it kept in the buffer or the history.
  LoopStep give_up_typing() {
    present::SqlBuffer& buffer = state.buffer;
    editing.line_dropped();
    if (buffer.lines != 0) {
      buffer.text = std::move(text_before);
      buffer.first_word = std::move(first_word_before);
      buffer.lines = 0;
    }
    return LoopStep::next_prompt;
  }

  LoopStep input_ended() {
    // A batch run ends here; a statement still waiting for its end is not sent,
    // since what was typed may not be all of it.
    if (state.buffer.lines != 0) {
      state.out.printf("\r\nThe input ended inside an unfinished statement; it was not run.\r\n");
      state.buffer.lines = 0;
      state.failed = true;
    } else {
      state.out.printf("\r\n");
    }
    return LoopStep::end_process;
  }
};

}  // namespace

int read_console_line(platform::Terminal& terminal, std::string& line) {
  line.clear();
  bool carriage_return = false;  // held back until we know whether a line feed follows
  bool any = false;
  auto store = [&](char c) {
    if (line.size() < static_cast<std::size_t>(over_long_line)) line.push_back(c);
  };
  for (;;) {
    int c = terminal.read_char();
    if (c == platform::read_interrupted) {
      line.clear();
      return line_interrupted;
    }
    if (c < 0) break;
    any = true;
    if (c == '\n') {
      carriage_return = false;
      break;
    }
    if (c == 0) break;
    if (carriage_return) store('\r');
    carriage_return = c == '\r';
    if (!carriage_return) store(static_cast<char>(c));
    if (line.size() == static_cast<std::size_t>(over_long_line)) {
      // The rest of an over-long line is dropped up to and including its line feed.
      while (c >= 0 && c != '\n') c = terminal.read_char();
      return over_long_line;
    }
  }
  if (carriage_return) store('\r');
  if (!any) return end_of_input;
  if (line.size() == static_cast<std::size_t>(over_long_line)) return over_long_line;
  return static_cast<int>(line.size());
}

int statement_loop(session::ConsoleState& state) {
  return statement_loop(state, [](session::ConsoleState& s) { session::run_statement(s); });
}

int statement_loop(session::ConsoleState& state, const HandOver& hand_over) {
  Loop loop{state, hand_over, {}, {}, LineEditing(state)};
  // Between the turns' own scopes a Ctrl+C is dropped, as at a prompt.
  platform::LineInterrupts between_turns;
  for (;;) {
    const LoopStep step = loop.turn();
    loop.editing.turn_ended();
    // A failed login in a script ends it with its own status, stop or not.
    if (step == LoopStep::login_failed) return login_failed_status;
    // The turn has printed what went wrong; nothing more is read or sent.
    if (state.must_stop()) return stopped_on_error_status;
    switch (step) {
      case LoopStep::next_prompt:
        break;
      case LoopStep::end_process:
        return 0;
      case LoopStep::login_abandoned:
        return 1;
      case LoopStep::login_failed:
        return login_failed_status;
      case LoopStep::end_unfinished:
        return stopped_on_error_status;
    }
  }
}

}  // namespace console
