#include "console/settings_commands.h"

#include <gtest/gtest.h>

#include "platform/ascii_words.h"
#include "tests/support/fake_terminal.h"

namespace console {
namespace {

using testing_support::FakeTerminal;
using testing_support::visible;

struct Console {
  FakeTerminal terminal;
  session::ConsoleState state{terminal};

  // Runs a SET, SHOW or RESET line the way the loop does.
  LoopStep line(std::string_view text) {
    std::string_view rest = platform::skip_blanks(text);
    std::string_view word = platform::word_until(rest, " \t;");
    std::string_view after = rest.substr(word.size());
    if (platform::iequals(word, "SET")) return run_set(state, text, after);
    if (platform::iequals(word, "SHOW")) return run_show(state, text, after);
    return run_reset(state, text, after);
  }
};

TEST(SetCommand, NumbersAndSwitches) {
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"SET PAGESIZE 20", "pagesize 20\r\n"},
      {"set pagesize 30;", "pagesize 30\r\n"},
      {"SET PAGESIZE 30;;  ", "pagesize 30\r\n"},
      {"SET PAGESIZE 12345678", "pagesize 12345678\r\n"},
      {"SET PAGESIZE 123456789", "Invalid number:123456789\r\n"},
      {"SET PAGESIZE 12a", "Invalid number:12a\r\n"},
      {"SET PAGESIZE  12 ;", "Invalid number:12 ;\r\n"},
      {"SET PAGESIZE 0", "Fail! pagesize Need to be greater than 0\r\n"},
      {"SET PAGESIZE", "Fail! pagesize Need to be greater than 0\r\n"},
      {"SET STR_SIZE 0040", "str_size 40\r\n"},
      {"SET STR_SIZE 000", "Fail! str_size Need to be greater than 0\r\n"},
      {"SET STR_SIZE 00x", "Invalid number:x\r\n"},
      {"SET NUM_SIZE 38", "NUM_SIZE 38\r\n"},
      {"SET NUM_SIZE 0", "NUM_SIZE 0\r\n"},
      {"SET NUM_SIZE 123", "Invalid number:123\r\n"},
      {"SET HEADING on", "HEADING ON\r\n"},
      {"SET HEADING OFF;", "HEADING OFF\r\n"},
      {"SET HEADING ON ;", "HEADING must be ON or OFF\r\n"},
      {"SET HEADING yes", "heading must be ON or OFF\r\n"},
      {"SET SHOW_TYPE ON", "SHOW_TYPE ON\r\n"},
      {"SET SHOW_TYPE OFF", "SHOW_TYPE OFF\r\n"},
      {"SET SHOW_TYPE ON x", "SHOW_TYPE MUST BE ON or OFF\r\n"},
      {"SET SHOW_TYPE no", "SHOW_TYPE MUST BE ON or OFF"},
      {"SET SPUT_HEAD ON", "SPUT_HEAD ON\r\n"},
      {"SET SPUT_HEAD OFF", "SPUT_HEAD OFF\r\n"},
      {"SET SPUT_HEAD toolong", "SPUT_HEAD must be ON or OFF\r\n"},
      {"SET SPUT_HEAD no", "SPUT_HEAD MUST BE ON or OFF\r\n"},
      {"SET B_PAUSE ON", "B_PAUSE ON\r\n"},
      {"SET B_PAUSE OFF", "B_PAUSE OFF\r\n"},
      {"SET B_PAUSE ON OFF", "B_PAUSE MUST BE ON OR OFF\r\n"},
      {"SET B_PAUSE no", "B_PAUSE must be ON or OFF\r\n"},
      {"SET SHOW_TIME ON", "SHOW_TIME ON\r\n"},
      {"SET SHOW_TIME OFF", "SHOW_TIME OFF\r\n"},
      {"SET SHOW_TIME ON x", "SHOW_TIME must be ON or OFF\r\n"},
      {"SET SHOW_TIME no", "SHOW_TIME must be ON or OFF\r\n"},
      {"SET SHOW_USE_TIME ON", "SHOW_USE_TIME ON\r\n"},
      {"SET SHOW_USE_TIME OFF", "SHOW_USE_TIME OFF\r\n"},
      {"SET SHOW_USE_TIME no", "SHOW_USE_TIME must be ON or OFF\r\n"},
      {"SET AUTO_COMMIT maybe", "AUTO_COMMIT must be ON or OFF\r\n"},
      {"SET NULL -", "NULL will be display as -\r\n"},
      {"SET NULL", "NULL will be display as \r\n"},
      {"SET NULL nothing", "NULL must specify a format \r\n"},
      {"SHOW PAGESIZE", "pagesize 10\r\n"},
      {"show str_size;; x", "str_size 32\r\n"},
      {"SHOW NUM_SIZE", "num_size 12\r\n"},
      {"SHOW HEADING", "heading on\r\n"},
      {"SHOW SHOW_TYPE", "show_type off\r\n"},
      {"RESET PAGESIZE", "pagesize 5\r\n"},
      {"RESET STR_SIZE;", "str_size 32\r\n"},
      {"RESET NUM_SIZE", "num_size 12\r\n"},
      {"RESET HEADING", "heading on\r\n"},
      {"RESET SHOW_TYPE;;", "show_type off\r\n"},
      {"Reset PAGESIZE now", "reset type Reset is unknown\r\n"},
      {"RESET abcdefghijklmnopqrstu", "reset type RESET is unknown\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Console console;
    EXPECT_EQ(console.line(c.line), LoopStep::next_prompt);
    EXPECT_EQ(visible(console.terminal.output), visible(c.output));
  }
}

TEST(SetCommand, ChangesTheSettings) {
  Console console;
  present::ConsoleSettings& s = console.state.settings;
  s.b_pause = false;
  console.line("SET PAGESIZE 20");
  EXPECT_EQ(s.pagesize, 20);
  EXPECT_TRUE(s.b_pause);
  console.line("SET PAGESIZE 0");
  console.line("SET PAGESIZE 1x");
  EXPECT_EQ(s.pagesize, 20);
  console.line("RESET PAGESIZE");
  EXPECT_EQ(s.pagesize, 5);

  console.line("SET HEADING off");
  console.line("SET SHOW_TYPE on");
  console.line("SET SPUT_HEAD on");
  console.line("SET B_PAUSE off");
  console.line("SET SHOW_TIME on");
  console.line("SET SHOW_USE_TIME off");
  EXPECT_FALSE(s.heading);
  EXPECT_TRUE(s.show_type);
  EXPECT_TRUE(s.sput_head);
  EXPECT_FALSE(s.b_pause);
  EXPECT_TRUE(s.show_time);
  EXPECT_FALSE(s.show_use_time);
  console.line("SET HEADING maybe");
  EXPECT_FALSE(s.heading);
  console.line("RESET HEADING");
  console.line("RESET SHOW_TYPE");
  EXPECT_TRUE(s.heading);
  EXPECT_FALSE(s.show_type);

  console.line("SET STR_SIZE 0040");
  EXPECT_EQ(s.str_size, 40);
  console.line("SET NUM_SIZE 7");
  EXPECT_EQ(s.num_size, 7);

  console.line("SET NULL -");
  EXPECT_EQ(s.null_text, "-");
  console.line("SET NULL");
  EXPECT_EQ(s.null_text, "");
  console.line("SET NULL nothing");
  EXPECT_EQ(s.null_text, "<NULL>");

  // A refused AUTO_COMMIT changes nothing and sends nothing.
  console.line("SET AUTO_COMMIT of");
  EXPECT_TRUE(s.auto_commit);
}

// LAYOUT is the console's: a refused value keeps the layout and sends
// nothing, and RESET goes back to what VNCONSOLE_LAYOUT chose.
TEST(SetCommand, LayoutAndItsResetToTheEnvironmentsChoice) {
  Console console;
  console.state.environment_layout = present::Layout::vertical;
  console.state.settings.layout = present::Layout::vertical;
  struct Step {
    const char* line;
    const char* printed;
    present::Layout layout;
  };
  const Step steps[] = {
      {"SET LAYOUT aligned", "layout aligned\r\n", present::Layout::aligned},
      {"SET LAYOUT grid", "LAYOUT must be TABLE, ALIGNED, VERTICAL or AUTO\r\n", present::Layout::aligned},
      {"set Layout AUTO;", "layout auto\r\n", present::Layout::automatic},
      // As for HEADING, a ";" ends the value only right behind it.
      {"SET LAYOUT table ;", "LAYOUT must be TABLE, ALIGNED, VERTICAL or AUTO\r\n", present::Layout::automatic},
      {"SHOW LAYOUT", "layout auto\r\n", present::Layout::automatic},
      {"SET LAYOUT table", "layout table\r\n", present::Layout::table},
      {"RESET LAYOUT", "layout vertical\r\n", present::Layout::vertical},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    console.state.failed = false;
    console.line(step.line);
    EXPECT_EQ(visible(console.terminal.take_output()), visible(step.printed));
    EXPECT_EQ(console.state.settings.layout, step.layout);
    EXPECT_EQ(console.state.failed, std::string_view(step.printed).substr(0, 6) == "LAYOUT");
  }
}

TEST(SetCommand, NumSizeAboveThirtyEightEndsTheConsole) {
  // At a terminal the end is an ordinary one; a script's later statements
  // never ran, which its caller must be able to see.
  struct Case {
    bool input_is_terminal, stop_on_error;
    LoopStep want;
  };
  const Case cases[] = {
      {true, false, LoopStep::end_process},
      {false, false, LoopStep::end_unfinished},
      {false, true, LoopStep::end_unfinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_is_terminal ? "terminal" : c.stop_on_error ? "script, stop" : "script");
    Console console;
    console.state.input_is_terminal = c.input_is_terminal;
    console.state.stop_on_error = c.stop_on_error;
    EXPECT_EQ(console.line("SET NUM_SIZE 39"), c.want);
    EXPECT_EQ(console.terminal.output, "The specified precision too large");
    EXPECT_EQ(console.state.settings.num_size, 39);
  }
}

TEST(SetCommand, DateFormat) {
  struct Case {
    const char* pattern;
    int year, month, day;
    const char *sep1, *sep2, *sep3;
    const char* output;
  };
  const Case cases[] = {
      {"DD.MM.YYYY", 3, 2, 1, ".", ".", "", ""},
      {"yyyy-mm-dd", 1, 2, 3, "-", "-", "", ""},
      {"YYYY-MM-DD 日;", 1, 2, 3, "-", "-", "", ""},
      {"YYYY年MM月DD日 x", 1, 2, 3, "年", "月", "日", ""},
      {"YYYY/DD/MM;x", 1, 3, 2, "/", "/", ";x", ""},
      {"DD-MM-YYYY;", 3, 2, 1, "-", "-", ";", ""},
      {"MM/DD/YY", 3, 1, 2, "/", "/", "", ""},
      {"YYYY", 1, 0, 0, "", "", "", ""},
      {"YYYY-MM", 1, 2, 0, "-", "", "", "\r\nERROR:Wrong date format!"},
      {"YYYY-MM-", 1, 2, 0, "-", "-", "", "\r\nERROR:Wrong date format!"},
      {"X", 0, 0, 0, "", "", "", "\r\nERROR:参数错误，请指定正确日期名称"},
      {"", 0, 0, 0, "", "", "", "\r\nERROR:参数错误，请指定正确日期名称"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Console console;
    console.line(std::string("SET DATE_FORMAT  ") + c.pattern);
    const present::ConsoleSettings& s = console.state.settings;
    EXPECT_EQ(s.year_position, c.year);
    EXPECT_EQ(s.month_position, c.month);
    EXPECT_EQ(s.day_position, c.day);
    EXPECT_EQ(s.sep1, c.sep1);
    EXPECT_EQ(s.sep2, c.sep2);
    EXPECT_EQ(s.sep3, c.sep3);
    EXPECT_EQ(visible(console.terminal.output), visible(c.output));
  }
}

TEST(SetCommand, DateFormatStoresAsItGoesAndRefusesLongSeparators) {
  Console console;
  console.line("SET DATE_FORMAT YYYY-MM-DD");
  console.line("SET DATE_FORMAT DD");
  const present::ConsoleSettings& s = console.state.settings;
  // The early stop keeps the older values beside the new one.
  EXPECT_EQ(s.year_position, 1);
  EXPECT_EQ(s.month_position, 2);
  EXPECT_EQ(s.day_position, 1);

  Console long_separator;
  long_separator.line("SET DATE_FORMAT YYYY" + std::string(100, '-') + "MM-DD");
  EXPECT_NE(long_separator.terminal.output.find("\r\nERROR: date format separator longer than 99 characters\r\n"),
            std::string::npos);
  EXPECT_EQ(long_separator.state.settings.sep1, "");
  EXPECT_EQ(long_separator.state.settings.month_position, 0);
  Console longest;
  longest.line("SET DATE_FORMAT YYYY" + std::string(99, '-') + "MM-DD");
  EXPECT_EQ(longest.state.settings.sep1.size(), 99u);
  EXPECT_EQ(longest.state.settings.day_position, 3);
}

TEST(SettingReaders, NamesStopWhereEachCommandSays) {
  EXPECT_EQ(read_setting_name("  HEADING;", false).name, "HEADING;");
  NameRead show = read_setting_name(" HEADING;;; x", true);
  EXPECT_EQ(show.name, "HEADING");
  EXPECT_EQ(show.rest, " x");
  EXPECT_EQ(read_setting_name(std::string(30, 'n'), true).name.size(), max_setting_name);
}

}  // namespace
}  // namespace console
