#include "platform/line_editor.h"

#include <histedit.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/control_text.h"
#include "platform/history_file.h"

namespace platform {

namespace {

// More matches than this are listed only when the user says so.
constexpr std::size_t list_without_asking = 100;

// Input that is already waiting when a TAB arrives was pasted, not typed: its
// TABs are part of the text, not requests to complete.
bool input_waiting() {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(STDIN_FILENO, &set);
  timeval none{0, 0};
  return select(STDIN_FILENO + 1, &set, nullptr, nullptr, &none) > 0;
}

std::string common_prefix(const std::vector<CompletionMatch>& matches) {
  std::string prefix = matches.front().text;
  for (const CompletionMatch& m : matches) {
    std::size_t n = 0;
    while (n < prefix.size() && n < m.text.size() && prefix[n] == m.text[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

class EditLineEditor final : public LineEditor {
 public:
  EditLineEditor(EditLine* editor, History* history_list, std::FILE* out)
      : editor_(editor), history_(history_list), out_(out) {
    HistEvent ev;
    history(history_, &ev, H_SETSIZE, static_cast<int>(history_limit));
    history(history_, &ev, H_SETUNIQUE, 1);
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &EditLineEditor::prompt_of);
    el_set(editor_, EL_SIGNAL, 1);
    // The wide form keeps pointers to these literals; the narrow one makes
    // wide copies of the name and help that libedit never frees.
    el_wset(editor_, EL_ADDFN, L"vn-complete", L"Complete the word before the cursor", &EditLineEditor::complete_key);
    el_set(editor_, EL_BIND, "^I", "vn-complete", nullptr);
    el_set(editor_, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    if (std::optional<std::string> path = history_file_path()) {
      file_.emplace(*path);
      for (const std::string& entry : file_->load()) {
        history(history_, &ev, H_ENTER, entry.c_str());
        last_entry_ = entry;
      }
      if (!file_->refusal().empty()) {
        // Another user may have planted it to read or feed this session's
        // statements: no history file for this session.
        std::fprintf(stderr, "Warning: history file %s %s; no history is kept in a file this session.\n",
                     path->c_str(), file_->refusal().c_str());
        file_.reset();
      }
    }
  }

  ~EditLineEditor() override {
    el_end(editor_);
    history_end(history_);
  }

  std::optional<std::string> read_line(const std::string& prompt) override {
    prompt_ = prompt;
    int count = 0;
    const char* got = el_gets(editor_, &count);
    prompt_.clear();
    last_completion_.reset();
    if (got == nullptr || count <= 0) return std::nullopt;
    return std::string(got, static_cast<std::size_t>(count));
  }

  void remember(std::string_view entry) override {
    if (entry.empty() || entry.size() > max_history_entry || entry == last_entry_) return;
    last_entry_ = entry;
    HistEvent ev;
    history(history_, &ev, H_ENTER, last_entry_.c_str());
    if (file_) file_->append(entry);
  }

  void set_completer(Completer completer) override { completer_ = std::move(completer); }

 private:
  // The line and cursor as a completion left them: a second TAB on an
  // unchanged line lists the matches.
  struct LineState {
    std::string text;
    std::size_t cursor;
    bool operator==(const LineState&) const = default;
  };

  static EditLineEditor* of(EditLine* e) {
    void* data = nullptr;
    el_get(e, EL_CLIENTDATA, &data);
    return static_cast<EditLineEditor*>(data);
  }

  static char* prompt_of(EditLine* e) { return of(e)->prompt_.data(); }

  static unsigned char complete_key(EditLine* e, int) { return of(e)->complete(); }

  LineState line_state() const {
    const LineInfo* li = el_line(editor_);
    return {std::string(li->buffer, li->lastchar), static_cast<std::size_t>(li->cursor - li->buffer)};
  }

  unsigned char insert_tab() {
    el_insertstr(editor_, "\t");
    last_completion_.reset();
    return CC_REFRESH;
  }

  unsigned char complete() {
    if (!completer_ || input_waiting()) return insert_tab();
    LineState now = line_state();
    std::string_view text = now.text;
    std::string_view before = text.substr(0, now.cursor);
    std::string_view after = text.substr(now.cursor);
    Completions found = completer_(before, after);
    if (found.literal_tab) return insert_tab();
    const bool repeated = last_completion_ && *last_completion_ == now;
    last_completion_ = now;
    if (found.matches.empty()) return CC_REFRESH_BEEP;

    std::size_t start = found.word_start <= before.size() ? found.word_start : before.size();
    std::string_view typed = before.substr(start);
    std::string replacement;
    if (found.matches.size() == 1) {
      replacement = found.matches.front().text;
      if (found.matches.front().ends_word && (after.empty() || (after.front() != ' ' && after.front() != '\t'))) {
        replacement.push_back(' ');
      }
    } else {
      std::string prefix = common_prefix(found.matches);
      if (prefix.size() > typed.size()) replacement = std::move(prefix);
    }
    if (!replacement.empty() && replacement != typed) {
      if (!typed.empty()) el_deletestr(editor_, static_cast<int>(typed.size()));
      el_insertstr(editor_, replacement.c_str());
      last_completion_ = line_state();
      return CC_REFRESH;
    }
    if (found.matches.size() == 1) return CC_REFRESH;
    if (!repeated) return CC_REFRESH_BEEP;
    list_matches(found.matches);
    return CC_REDISPLAY;
  }

  // Lists the matches in columns, down then across, below the line; the line
  // is drawn again after them.
  void list_matches(const std::vector<CompletionMatch>& matches) {
    std::fflush(out_);
    if (matches.size() > list_without_asking) {
      char question[80];
      std::snprintf(question, sizeof question, "\r\nDisplay all %zu possibilities? (y or n) ", matches.size());
      put(question);
      std::fflush(out_);
      char answer = 0;
      if (el_getc(editor_, &answer) != 1 || (answer != 'y' && answer != 'Y')) {
        put("\r\n");
        std::fflush(out_);
        return;
      }
    }
    // Names come from the server's catalogue: their controls are shown escaped.
    const ControlEscape escape = control_escape_for(fileno(out_));
    std::vector<std::string> labels;
    labels.reserve(matches.size());
    std::size_t width = 0;
    for (const CompletionMatch& m : matches) {
      labels.push_back(escaped(m.label.empty() ? m.text : m.label, escape));
      width = std::max(width, labels.back().size());
    }
    width += 2;
    int screen = 80;
    if (el_get(editor_, EL_GETTC, "co", &screen) != 0 || screen <= 0) screen = 80;
    std::size_t columns = std::max<std::size_t>(1, static_cast<std::size_t>(screen) / width);
    std::size_t rows = (matches.size() + columns - 1) / columns;
    std::string out = "\r\n";
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < columns; ++c) {
        std::size_t i = c * rows + r;
        if (i >= matches.size()) break;
        const std::string& shown = labels[i];
        out += shown;
        if ((c + 1) * rows + r < matches.size()) out.append(width - shown.size(), ' ');
      }
      out += "\r\n";
    }
    put(out);
    std::fflush(out_);
  }

  void put(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), out_); }

  EditLine* editor_;
  History* history_;
  std::FILE* out_;  // where the editor shows itself
  std::string prompt_;
  Completer completer_;
  std::optional<HistoryFile> file_;
  std::string last_entry_;
  std::optional<LineState> last_completion_;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(std::FILE* out) {
  EditLine* editor = el_init("vnconsole", stdin, out, stderr);
  History* history_list = history_init();
  if (editor == nullptr || history_list == nullptr) {
    if (editor != nullptr) el_end(editor);
    if (history_list != nullptr) history_end(history_list);
    return nullptr;
  }
  return std::make_unique<EditLineEditor>(editor, history_list, out);
}

}  // namespace platform
