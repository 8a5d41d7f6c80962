#include "console/settings_commands.h"

#include <optional>

#include "platform/ascii_words.h"
#include "present/layout.h"
#include "session/execution.h"

namespace console {

namespace {

bool ends_value(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string_view skip_semicolons(std::string_view text) {
  while (!text.empty() && text.front() == ';') text.remove_prefix(1);
  return text;
}

// ON/OFF settings: the messages differ from one setting to the next, so each
// row carries its own.
struct SwitchSetting {
  std::string_view name;
  bool present::ConsoleSettings::*field;
  const char* on_text;
  const char* off_text;
  const char* bad_form_text;
  const char* other_word_text;
};

constexpr SwitchSetting switch_settings[] = {
    {"HEADING", &present::ConsoleSettings::heading, "HEADING ON\r\n", "HEADING OFF\r\n",
     "HEADING must be ON or OFF\r\n", "heading must be ON or OFF\r\n"},
    {"SHOW_TYPE", &present::ConsoleSettings::show_type, "SHOW_TYPE ON\r\n", "SHOW_TYPE OFF\r\n",
     "SHOW_TYPE MUST BE ON or OFF\r\n", "SHOW_TYPE MUST BE ON or OFF"},
    {"SPUT_HEAD", &present::ConsoleSettings::sput_head, "SPUT_HEAD ON\r\n", "SPUT_HEAD OFF\r\n",
     "SPUT_HEAD must be ON or OFF\r\n", "SPUT_HEAD MUST BE ON or OFF\r\n"},
    {"B_PAUSE", &present::ConsoleSettings::b_pause, "B_PAUSE ON\r\n", "B_PAUSE OFF\r\n",
     "B_PAUSE MUST BE ON OR OFF\r\n", "B_PAUSE must be ON or OFF\r\n"},
    {"SHOW_TIME", &present::ConsoleSettings::show_time, "SHOW_TIME ON\r\n", "SHOW_TIME OFF\r\n",
     "SHOW_TIME must be ON or OFF\r\n", "SHOW_TIME must be ON or OFF\r\n"},
    {"SHOW_USE_TIME", &present::ConsoleSettings::show_use_time, "SHOW_USE_TIME ON\r\n", "SHOW_USE_TIME OFF\r\n",
     "SHOW_USE_TIME must be ON or OFF\r\n", "SHOW_USE_TIME must be ON or OFF\r\n"},
};

void set_switch(session::ConsoleState& state, const SwitchSetting& s, std::string_view value) {
  WordRead read = read_setting_word(value);
  if (!read.valid) {
    state.out.printf("%s", s.bad_form_text);
    state.failed = true;
  } else if (platform::iequals(read.word, "ON")) {
    state.settings.*s.field = true;
    state.out.printf("%s", s.on_text);
  } else if (platform::iequals(read.word, "OFF")) {
    state.settings.*s.field = false;
    state.out.printf("%s", s.off_text);
  } else {
    state.out.printf("%s", s.other_word_text);
    state.failed = true;
  }
}

void print_invalid_number(session::ConsoleState& state, const NumberRead& read) {
  state.out.printf("Invalid number:%.*s\r\n", static_cast<int>(read.shown.size()), read.shown.data());
  state.failed = true;
}

void set_pagesize(session::ConsoleState& state, std::string_view value) {
  NumberRead read = read_setting_number(value, 8, false);
  if (!read.valid) return print_invalid_number(state, read);
  if (read.value == 0) {
    state.out.printf("Fail! pagesize Need to be greater than 0\r\n");
    state.failed = true;
    return;
  }
  state.settings.pagesize = read.value;
  state.settings.b_pause = true;
  state.out.printf("pagesize %d\r\n", read.value);
}

void set_str_size(session::ConsoleState& state, std::string_view value) {
  NumberRead read = read_setting_number(value, 8, true);
  if (!read.valid) return print_invalid_number(state, read);
  if (read.value == 0) {
    state.out.printf("Fail! str_size Need to be greater than 0\r\n");
    state.failed = true;
    return;
  }
  state.settings.str_size = read.value;
  state.out.printf("str_size %d\r\n", read.value);
}

LoopStep set_num_size(session::ConsoleState& state, std::string_view value) {
  NumberRead read = read_setting_number(value, 2, false);
  if (!read.valid) {
    print_invalid_number(state, read);
    return LoopStep::next_prompt;
  }
  state.settings.num_size = read.value;
  if (read.value > 38) {
    state.out.printf("The specified precision too large");
    // A script's later statements never run: its caller must not take the
    // run for a good one.
    if (!state.input_is_terminal || state.stop_on_error) return LoopStep::end_unfinished;
    return LoopStep::end_process;
  }
  state.out.printf("NUM_SIZE %d\r\n", read.value);
  return LoopStep::next_prompt;
}

void set_null_text(session::ConsoleState& state, std::string_view value) {
  WordRead read = read_setting_word(value);
  if (!read.valid) {
    state.settings.null_text = "<NULL>";
    state.out.printf("NULL must specify a format \r\n");
    state.failed = true;
    return;
  }
  state.settings.null_text.assign(read.word);
  state.out.printf("NULL will be display as %s\r\n", state.settings.null_text.c_str());
}

void set_auto_commit(session::ConsoleState& state, std::string_view line, std::string_view value) {
  WordRead read = read_setting_word(value);
  bool on = read.valid && platform::iequals(read.word, "ON");
  bool off = read.valid && platform::iequals(read.word, "OFF");
  if (!on && !off) {
    state.out.printf("AUTO_COMMIT must be ON or OFF\r\n");
    state.failed = true;
    return;
  }
  state.settings.auto_commit = on;
  // The server keeps its own transaction mode; the line tells it.
  session::run_and_show(state, line);
}

// SET LAYOUT: one of the layout names, then at most semicolons and blanks.
void set_layout(session::ConsoleState& state, std::string_view value) {
  value = platform::skip_blanks(value);
  std::size_t i = 0;
  while (i < value.size() && !ends_value(value[i]) && value[i] != ';') ++i;
  const std::string_view word = value.substr(0, i);
  std::optional<present::Layout> layout = present::layout_named(word);
  if (!layout || platform::trimmed_length(skip_semicolons(value.substr(i))) != 0) {
    state.out.printf("LAYOUT must be TABLE, ALIGNED, VERTICAL or AUTO\r\n");
    state.failed = true;
    return;
  }
  state.settings.layout = *layout;
  state.out.printf("layout %s\r\n", present::layout_name(*layout));
}

enum class DateField { year, month, day };

std::optional<DateField> date_field_of(char c) {
  switch (c) {
    case 'Y': case 'y': return DateField::year;
    case 'M': case 'm': return DateField::month;
    case 'D': case 'd': return DateField::day;
    default: return std::nullopt;
  }
}

int& position_of(present::ConsoleSettings& settings, DateField field) {
  switch (field) {
    case DateField::year: return settings.year_position;
    case DateField::month: return settings.month_position;
    case DateField::day: return settings.day_position;
  }
  return settings.day_position;
}

std::size_t skip_field_run(std::string_view p, std::size_t i, DateField field) {
  while (i < p.size() && date_field_of(p[i]) == field) ++i;
  return i;
}

bool store_separator(session::ConsoleState& state, std::string& target, std::string_view text) {
  if (text.size() > max_date_separator) {
    state.out.printf("\r\nERROR: date format separator longer than %zu characters\r\n", max_date_separator);
    state.failed = true;
    return false;
  }
  target.assign(text);
  return true;
}

}  // namespace

NameRead read_setting_name(std::string_view text, bool semicolon_stops) {
  text = platform::skip_blanks(text);
  std::size_t i = 0;
  while (i < text.size() && i < max_setting_name && !ends_value(text[i]) && !(semicolon_stops && text[i] == ';')) ++i;
  NameRead read{text.substr(0, i), text.substr(i)};
  if (semicolon_stops) read.rest = skip_semicolons(read.rest);
  return read;
}

NumberRead read_setting_number(std::string_view text, std::size_t max_digits, bool skip_leading_zeros) {
  text = platform::skip_blanks(text);
  if (skip_leading_zeros) {
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  }
  NumberRead read;
  read.shown = text;
  std::size_t i = 0;
  std::int64_t value = 0;
  while (i < text.size() && !ends_value(text[i]) && text[i] != ';' && platform::is_ascii_digit(text[i])) {
    if (i == max_digits) return read;  // one digit too many
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  std::string_view rest = skip_semicolons(text.substr(i));
  if (platform::trimmed_length(rest) != 0) return read;
  read.valid = true;
  read.value = static_cast<std::int32_t>(value);
  return read;
}

WordRead read_setting_word(std::string_view text) {
  text = platform::skip_blanks(text);
  std::size_t i = 0;
  while (i < text.size() && i < max_setting_word && !ends_value(text[i]) && text[i] != ';') ++i;
  WordRead read;
  read.word = text.substr(0, i);
  read.valid = platform::trimmed_length(skip_semicolons(text.substr(i))) == 0;
  return read;
}

void apply_date_format(session::ConsoleState& state, std::string_view p) {
  present::ConsoleSettings& settings = state.settings;
  std::optional<DateField> first = p.empty() ? std::nullopt : date_field_of(p[0]);
  if (!first) {
    state.out.printf("\r\nERROR:参数错误，请指定正确日期名称");
    state.failed = true;
    return;
  }
  position_of(settings, *first) = 1;
  std::size_t i = skip_field_run(p, 0, *first);
  std::size_t start = i;
  while (i < p.size() && !(date_field_of(p[i]) && date_field_of(p[i]) != first)) ++i;
  if (!store_separator(state, settings.sep1, p.substr(start, i - start))) return;
  if (i == p.size()) return;

  DateField second = *date_field_of(p[i]);
  position_of(settings, second) = 2;
  // The one field left over comes third.
  DateField third = DateField::year;
  for (DateField f : {DateField::year, DateField::month, DateField::day}) {
    if (f != *first && f != second) third = f;
  }
  i = skip_field_run(p, i, second);
  start = i;
  while (i < p.size() && date_field_of(p[i]) != third) ++i;
  if (!store_separator(state, settings.sep2, p.substr(start, i - start))) return;
  if (i == p.size()) {
    state.out.printf("\r\nERROR:Wrong date format!");
    state.failed = true;
    return;
  }

  position_of(settings, third) = 3;
  i = skip_field_run(p, i, third);
  start = i;
  // In these two orders a ";" belongs to the suffix rather than ending the line.
  bool keeps_semicolon = (*first == DateField::year && second == DateField::day) ||
                         (*first == DateField::day && second == DateField::month);
  while (i < p.size() && !platform::is_blank(p[i]) && (keeps_semicolon || p[i] != ';')) ++i;
  store_separator(state, settings.sep3, p.substr(start, i - start));
}

LoopStep run_set(session::ConsoleState& state, std::string_view line, std::string_view after_word) {
  NameRead read = read_setting_name(after_word, false);
  std::string_view name = read.name;
  std::string_view value = read.rest;
  if (platform::iequals(name, "PAGESIZE")) {
    set_pagesize(state, value);
  } else if (platform::iequals(name, "STR_SIZE")) {
    set_str_size(state, value);
  } else if (platform::iequals(name, "NUM_SIZE")) {
    return set_num_size(state, value);
  } else if (platform::iequals(name, "AUTO_COMMIT")) {
    set_auto_commit(state, line, value);
  } else if (platform::iequals(name, "NULL")) {
    set_null_text(state, value);
  } else if (platform::iequals(name, "DATE_FORMAT")) {
    apply_date_format(state, platform::skip_blanks(value));
  } else if (platform::iequals(name, "LAYOUT")) {
    set_layout(state, value);
  } else {
    for (const SwitchSetting& s : switch_settings) {
      if (platform::iequals(name, s.name)) {
        set_switch(state, s, value);
        return LoopStep::next_prompt;
      }
    }
    session::run_and_show(state, line);
  }
  return LoopStep::next_prompt;
}

LoopStep run_show(session::ConsoleState& state, std::string_view line, std::string_view after_word) {
  std::string_view name = read_setting_name(after_word, true).name;
  const present::ConsoleSettings& s = state.settings;
  if (platform::iequals(name, "PAGESIZE")) {
    state.out.printf("pagesize %d\r\n", s.pagesize);
  } else if (platform::iequals(name, "STR_SIZE")) {
    state.out.printf("str_size %d\r\n", s.str_size);
  } else if (platform::iequals(name, "NUM_SIZE")) {
    state.out.printf("num_size %d\r\n", s.num_size);
  } else if (platform::iequals(name, "HEADING")) {
    state.out.printf(s.heading ? "heading on\r\n" : "heading off\r\n");
  } else if (platform::iequals(name, "SHOW_TYPE")) {
    state.out.printf(s.show_type ? "show_type on\r\n" : "show_type off\r\n");
  } else if (platform::iequals(name, "LAYOUT")) {
    state.out.printf("layout %s\r\n", present::layout_name(s.layout));
  } else if (platform::iequals(name, "TABLES")) {
    session::run_and_show(state, "select table_name from dba_tables");
  } else {
    session::run_and_show(state, line);
  }
  return LoopStep::next_prompt;
}

LoopStep run_reset(session::ConsoleState& state, std::string_view line, std::string_view after_word) {
  NameRead read = read_setting_name(after_word, true);
  if (read.name.size() >= max_setting_name || platform::trimmed_length(read.rest) != 0) {
    std::string_view word = platform::word_until(platform::skip_blanks(line), " \t;");
    state.out.printf("reset type %.*s is unknown\r\n", static_cast<int>(word.size()), word.data());
    state.failed = true;
    return LoopStep::next_prompt;
  }
  present::ConsoleSettings& s = state.settings;
  if (platform::iequals(read.name, "PAGESIZE")) {
    s.pagesize = 5;
    state.out.printf("pagesize %d\r\n", s.pagesize);
  } else if (platform::iequals(read.name, "STR_SIZE")) {
    s.str_size = 32;
    state.out.printf("str_size %d\r\n", s.str_size);
  } else if (platform::iequals(read.name, "NUM_SIZE")) {
    s.num_size = 12;
    state.out.printf("num_size %d\r\n", s.num_size);
  } else if (platform::iequals(read.name, "HEADING")) {
    s.heading = true;
    state.out.printf("heading on\r\n");
  } else if (platform::iequals(read.name, "SHOW_TYPE")) {
    s.show_type = false;
    state.out.printf("show_type off\r\n");
  } else if (platform::iequals(read.name, "LAYOUT")) {
    s.layout = state.environment_layout;
    state.out.printf("layout %s\r\n", present::layout_name(s.layout));
  } else {
    session::run_and_show(state, line);
  }
  return LoopStep::next_prompt;
}

}  // namespace console
