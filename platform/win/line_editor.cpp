// Windows: the console's own line editing (cooked input: the arrows, Home and
// End, F7's list of the lines typed in this session) with ReadConsoleW, and
// Tab completion the way Windows' own shell does it: Tab wakes the read up
// (CONSOLE_READCONSOLE_CONTROL), the completion is shown and the read goes on
// with the line as it now stands. The console keeps its history for the
// session only: remember() has nothing to add to it.
#include "platform/line_editor.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>

#include "platform/win/console_control.h"

namespace platform {

namespace {

constexpr DWORD cooked_mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
constexpr std::size_t read_chunk = 4096;

// The console input a line read waits on; INVALID_HANDLE_VALUE between reads.
std::atomic<HANDLE> reading{INVALID_HANDLE_VALUE};
// The screen the read echoes on, and where its cursor stood when a Ctrl+C
// came (the waking Enter moves it to the next line): X in the low half, Y in
// the high half; -1 for none.
std::atomic<HANDLE> echoing{INVALID_HANDLE_VALUE};
std::atomic<long long> cursor_at_interrupt{-1};

// The Enter a Ctrl+C puts into the input to end the read: told from a typed
// one by its scan code 0.
INPUT_RECORD waking_enter(bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
  record.Event.KeyEvent.wVirtualScanCode = 0;
  record.Event.KeyEvent.uChar.UnicodeChar = L'\r';
  return record;
}

bool is_waking_enter(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN &&
         record.Event.KeyEvent.wVirtualScanCode == 0;
}

// A console that ended the read itself leaves the waking Enter behind: it
// must not become an empty line.
void drop_waking_enter(HANDLE input) {
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!PeekConsoleInputW(input, &record, 1, &n) || n == 0 || !is_waking_enter(record)) return;
    ReadConsoleInputW(input, &record, 1, &n);
  }
}

std::wstring widen(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide, UINT code_page) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  }
  return bytes;
}

std::string common_prefix(const std::vector<CompletionMatch>& matches) {
  std::string prefix = matches.front().text;
  for (const CompletionMatch& m : matches) {
    std::size_t i = 0;
    while (i < prefix.size() && i < m.text.size() && prefix[i] == m.text[i]) ++i;
    prefix.resize(i);
  }
  return prefix;
}

class ConsoleLineEditor final : public LineEditor {
 public:
  ConsoleLineEditor(HANDLE input, std::FILE* out) : input_(input), out_(out) {}

  std::optional<std::string> read_line(const std::string& prompt) override {
    show(prompt);
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    SetConsoleMode(input_, mode | cooked_mode);
    std::wstring line;       // what the read has so far, as the console shows it
    std::size_t shown = 0;   // of it, the characters the console has on the screen
    for (;;) {
      std::wstring chunk(line.size() + read_chunk, L'\0');
      // The console takes the first `shown` characters as typed already.
      std::copy(line.begin(), line.end(), chunk.begin());
      CONSOLE_READCONSOLE_CONTROL control{};
      control.nLength = sizeof control;
      control.nInitialChars = static_cast<ULONG>(shown);
      control.dwCtrlWakeupMask = completer_ ? (1u << '\t') : 0;
      DWORD got = 0;
      echoing.store(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out_))));
      cursor_at_interrupt.store(-1);
      reading.store(input_);
      const BOOL read = ReadConsoleW(input_, chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                                     completer_ ? &control : nullptr);
      reading.store(INVALID_HANDLE_VALUE);
      if (!read || got == 0) {
        // Windows' console ends the read at a Ctrl+C by itself; the handler
        // runs on a thread of its own and may not have stored the press yet.
        if (GetLastError() == ERROR_OPERATION_ABORTED) wait_for_handler();
        drop_waking_enter(input_);
        pieces_.clear();
        return std::nullopt;
      }
      if (line_interrupt_pending()) {
        // Ended by the handler's Enter: the line is given up (the terminal
        // takes the press and shows it where the cursor was).
        const long long at = cursor_at_interrupt.exchange(-1);
        if (at >= 0) {
          const COORD back{static_cast<SHORT>(at & 0xffff), static_cast<SHORT>(at >> 16)};
          SetConsoleCursorPosition(echoing.load(), back);
        }
        pieces_.clear();
        return std::nullopt;
      }
      chunk.resize(got);
      line.assign(chunk);
      const std::size_t tab = completer_ ? line.find(L'\t', shown) : std::wstring::npos;
      if (tab != std::wstring::npos && line.find(L'\n') == std::wstring::npos) {
        line.resize(tab);
        complete(prompt, line);
        shown = line.size();
        continue;
      }
      std::size_t end = line.find(L'\n');
      if (end == std::wstring::npos) {
        // Longer than one read: the rest follows.
        shown = 0;
        pieces_ += narrow(line, GetConsoleCP());
        line.clear();
        continue;
      }
      line.resize(end);
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      std::string bytes = pieces_ + narrow(line, GetConsoleCP());
      pieces_.clear();
      // Ctrl+Z at the start of a line is the end of input, as for a text stream.
      if (!bytes.empty() && bytes.front() == '\x1a') return std::nullopt;
      bytes.push_back('\n');
      return bytes;
    }
  }

  void remember(std::string_view) override {}

  void set_completer(Completer completer) override { completer_ = std::move(completer); }

 private:
  void show(std::string_view bytes) {
    if (bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out_);
    std::fflush(out_);
  }

  static void wait_for_handler() { Sleep(30); }

  // Completes the word before the cursor (the end of `line`): one match is
  // typed in whole, several by what they share, and listed when they share
  // nothing more; the prompt and the line are then shown again below the list.
  void complete(const std::string& prompt, std::wstring& line) {
    const UINT code_page = GetConsoleCP();
    const std::string before = pieces_ + narrow(line, code_page);
    Completions found = completer_(before, "");
    std::string added;
    if (found.literal_tab) {
      added = "\t";
    } else if (!found.matches.empty() && found.word_start <= before.size()) {
      const std::string typed = before.substr(found.word_start);
      std::string text = found.matches.size() == 1 ? found.matches.front().text : common_prefix(found.matches);
      if (found.matches.size() == 1 && found.matches.front().ends_word) text += ' ';
      if (text.size() > typed.size() && text.compare(0, typed.size(), typed) == 0) {
        added = text.substr(typed.size());
      } else if (found.matches.size() > 1) {
        std::string list = "\n";
        for (const CompletionMatch& m : found.matches) list += (m.label.empty() ? m.text : m.label) + "  ";
        list += "\n";
        show(list);
        show(prompt.substr(prompt.rfind('\n') == std::string::npos ? 0 : prompt.rfind('\n') + 1));
        show(before.substr(pieces_.size()));
      }
    }
    show(added);
    line += widen(added, code_page);
  }

  HANDLE input_;
  std::FILE* out_;
  Completer completer_;
  std::string pieces_;  // the start of a line longer than one read
};

}  // namespace

void wake_console_line_read() {
  const HANDLE input = reading.load();
  if (input == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(echoing.load(), &screen)) {
    cursor_at_interrupt.store(static_cast<long long>(static_cast<unsigned short>(screen.dwCursorPosition.X)) |
                              static_cast<long long>(screen.dwCursorPosition.Y) << 16);
  }
  INPUT_RECORD enter[2] = {waking_enter(true), waking_enter(false)};
  DWORD written = 0;
  WriteConsoleInputW(input, enter, 2, &written);
}

std::unique_ptr<LineEditor> LineEditor::open(std::FILE* out) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return nullptr;
  return std::make_unique<ConsoleLineEditor>(input, out);
}

}  // namespace platform
