#include "present/layout.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "client/type_codes.h"
#include "platform/ascii_words.h"
#include "platform/text_width.h"
#include "present/exact_number.h"
#include "present/format.h"

namespace present {

namespace {

// Types whose display text is printable ASCII whatever the value: digits,
// signs, separators, markers and hex.
bool is_plain_type(std::int32_t type) {
  switch (type) {
    case client::tc_tinyint:
    case client::tc_smallint:
    case client::tc_integer:
    case client::tc_bigint:
    case client::tc_float:
    case client::tc_double:
    case client::tc_date:
    case client::tc_time:
    case client::tc_time_tz:
    case client::tc_datetime:
    case client::tc_datetime_tz:
      return true;
    default:
      return type >= client::tc_interval_y && type <= client::tc_interval_s;
  }
}

// True when every byte is printable ASCII (0x20 to 0x7E), eight at a time.
[[gnu::always_inline]] inline bool is_printable_ascii(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // A byte with its high bit, below 0x20, or 0x7F (which 0x01 more carries into the high bit).
    if (((x | (x - 0x20 * ones) | (x + ones)) & highs) != 0) return false;
  }
  for (; n > 0; ++p, --n) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// Columns of ASCII text without controls are its bytes; anything else is
// counted character by character.
std::size_t columns_of(std::string_view text) {
  return is_printable_ascii(text) ? text.size() : platform::text_columns(text);
}

// Room past a line's own bytes for put_pad's blanks.
constexpr std::size_t pad_slack = 16;

// n blanks at p, with room for pad_slack more: short runs as one store.
char* put_pad(char* p, std::size_t n) {
  static constexpr char blanks[pad_slack + 1] = "                ";
  if (n <= pad_slack) {
    std::memcpy(p, blanks, pad_slack);
  } else {
    std::memset(p, ' ', n);
  }
  return p + n;
}

// Values and the parts of lines are copied in blocks of copy_block bytes: for
// the short texts of most cells a fixed-size copy is a few instructions,
// where a call to memcpy of a varying size costs several times that per
// cell. A copy writes up to copy_block - 1 bytes past the text's end, so the
// room of each line takes copy_block more; and it reads as far past it, so
// every text copied this way keeps copy_block readable bytes after it: the
// window's texts (room kept after the last) and the vertical line starts
// and separator line (blanks after them).
constexpr std::size_t copy_block = 16;

char* put_copy(char* p, std::string_view text) {
  if (text.size() > 4 * copy_block) {
    std::memcpy(p, text.data(), text.size());  // a long text: memcpy's own loop
  } else {
    for (std::size_t i = 0; i < text.size(); i += copy_block) std::memcpy(p + i, text.data() + i, copy_block);
  }
  return p + text.size();
}

// What a line's room takes past its bytes, for put_pad and put_copy.
constexpr std::size_t line_slack = pad_slack > copy_block ? pad_slack : copy_block;

void put_blanks(TextBuffer& out, std::size_t n) {
  char* p = out.room(n);
  std::memset(p, ' ', n);
  out.extend_to(p + n);
}

void put_dashes(TextBuffer& out, std::size_t n) {
  char* p = out.room(n);
  std::memset(p, '-', n);
  out.extend_to(p + n);
}

// The text up to its next line feed, and the rest after it.
std::string_view next_line(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  return line;
}

void append_int(std::string& out, long long v) { out += std::to_string(v); }

}  // namespace

std::optional<Layout> layout_named(std::string_view name) {
  for (const Layout layout : {Layout::table, Layout::aligned, Layout::vertical, Layout::automatic}) {
    if (platform::iequals(name, layout_name(layout))) return layout;
  }
  return std::nullopt;
}

const char* layout_name(Layout layout) {
  switch (layout) {
    case Layout::aligned:
      return "aligned";
    case Layout::vertical:
      return "vertical";
    case Layout::automatic:
      return "auto";
    case Layout::table:
      break;
  }
  return "table";
}

std::string column_heading(const client::ResultSet& result, int column, bool show_type) {
  const client::ColumnInfo& info = result.columns[column];
  std::string label = short_column_name(info.name);
  if (show_type) {
    label += '(';
    label += client::type_name_of(result, column);
    if (info.type == client::tc_numeric && info.size != -1) {
      label += '(';
      append_int(label, static_cast<std::int16_t>(info.size >> 16));
      label += ',';
      append_int(label, info.size & 0xFFFF);
      label += ')';
    } else if (info.type == client::tc_char || info.type == client::tc_char_31) {
      label += '(';
      append_int(label, info.size);
      label += ')';
    }
    label += ')';
  }
  return label;
}

LayoutWindow::LayoutWindow(const client::ResultSet& result, const ConsoleSettings& settings,
                           platform::ControlEscape escape)
    : settings_(settings),
      escape_(escape),
      count_(static_cast<std::size_t>(result.column_count)),
      cell_room_(display_room(settings)) {
  kinds_.resize(count_);
  right_.resize(count_);
  names_.resize(count_);
  name_width_.resize(count_);
  widest_.assign(count_, 0);
  widths_.assign(count_, 0);
  null_text_ = settings.null_text;
  null_columns_ = static_cast<std::uint32_t>(columns_of(null_text_));
  for (std::size_t i = 0; i < count_; ++i) {
    const std::int32_t type = result.columns[i].type;
    kinds_[i] = {type, is_plain_type(type), is_text_type(type), client::is_approximate_number_type(type)};
    // Number columns are right-aligned.
    right_[i] = client::is_number_type(type) ? 1 : 0;
    names_[i] = platform::escaped(column_heading(result, static_cast<int>(i), settings.show_type), escape);
    name_width_[i] = columns_of(names_[i]);
    widest_name_ = std::max(widest_name_, name_width_[i]);
  }
  record_start_ends_.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    record_starts_ += names_[i];
    record_starts_.append(widest_name_ - name_width_[i], ' ');
    record_starts_ += " | ";
    record_start_ends_[i] = record_starts_.size();
  }
  record_starts_.append(copy_block, ' ');
}

namespace {

// A value whose text is its own bytes is printable ASCII when the first
// `shown` bytes of the cell are: escaping only lengthens a text, and a NUL
// (where the text stops) or a control among those bytes fails the test, so
// the text written is exactly those bytes. The test reads the cell rather
// than the text just written: loading eight bytes at once that were stored
// a few at a time moments before stalls the processor (the loads cannot be
// served from the pending stores), which cost the gathering about a fifth of
// its time.
bool own_text_is_ascii(const client::Cell& value, std::size_t shown) {
  return shown <= static_cast<std::size_t>(value.length) && is_printable_ascii(std::string_view(value.data, shown));
}

}  // namespace

void LayoutWindow::add(client::Row row) {
  bool multi = false;
  // In locals: a store through the texts' char pointers could change any
  // member, as far as the compiler knows, so members are read anew after each.
  const ColumnKind* const kinds = kinds_.data();
  std::size_t* const widest = widest_.data();
  for (std::size_t i = 0; i < count_; ++i) {
    const client::Cell& value = row[i];
    const ColumnKind kind = kinds[i];
    const std::int32_t type = kind.type;
    // Room for the cell's text, and for put_copy's reading past it.
    char* const at =
        texts_.room(std::max(shown_text_bound(value, cell_room_, escape_), exact_real_room) + copy_block);
    char* p = at;
    if (value.length <= 0 || type == client::tc_null) {
      std::memcpy(p, null_text_.data(), null_text_.size());
      texts_.extend_to(p + null_text_.size());
      cells_.push_back({texts_.size(), null_columns_, 1});
      widest[i] = std::max<std::size_t>(widest[i], null_columns_);
      continue;
    }
    char* exact = kind.real ? write_exact_real(p, value, type) : nullptr;
    p = exact != nullptr ? exact : write_value_text(p, row, static_cast<int>(i), type, settings_, escape_);
    texts_.extend_to(p);
    std::string_view text(at, static_cast<std::size_t>(p - at));
    CellText cell{texts_.size(), 0, 1};
    // A value the fixed-width formatter wrote, or one of printable ASCII:
    // its columns are its bytes.
    if ((kind.plain && client::has_type_width(type, value.length)) ||
        (kind.own_text && own_text_is_ascii(value, text.size())) || is_printable_ascii(text)) {
      cell.columns = static_cast<std::uint32_t>(text.size());
    } else if (text.find('\n') == std::string_view::npos) {
      cell.columns = static_cast<std::uint32_t>(platform::text_columns(text));
    } else {
      multi = true;
      cell.lines = 0;
      std::size_t widest = 0;
      while (!text.empty()) {
        widest = std::max(widest, columns_of(next_line(text)));
        ++cell.lines;
      }
      if (p[-1] == '\n') ++cell.lines;  // the empty line after a final line feed
      cell.columns = static_cast<std::uint32_t>(widest);
    }
    widest[i] = std::max<std::size_t>(widest[i], cell.columns);
    cells_.push_back(cell);
  }
  multi_line_.push_back(multi ? 1 : 0);
  ++rows_;
}

void LayoutWindow::reserve(std::size_t bytes) {
  texts_.room(bytes);
  cells_.reserve(bytes / sizeof(CellText));
}

void LayoutWindow::clear() {
  texts_.clear();
  cells_.clear();
  multi_line_.clear();
  widest_.assign(count_, 0);
  rows_ = 0;
}

WindowLayout LayoutWindow::settle(Layout layout, int columns) {
  for (std::size_t i = 0; i < count_; ++i) {
    const std::size_t values = std::min(widest_[i], layout_width_cap);
    widths_[i] = settings_.heading ? std::max(values, name_width_[i]) : values;
  }
  // A line: its blank, the columns, their bars, the line end, the pads' slack.
  line_room_ = 3 + 3 * count_ + line_slack;
  std::size_t values = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    line_room_ += widths_[i];
    values = std::max(values, std::min(widest_[i], layout_width_cap));
  }
  record_line_ = widest_name_ + 3 + values;
  if (layout == Layout::vertical) return WindowLayout::vertical;
  if (layout != Layout::automatic || columns <= 0) return WindowLayout::aligned;
  // A line: a blank, each column, and " | " between them.
  std::size_t line = 1;
  for (std::size_t i = 0; i < count_; ++i) {
    line += std::max(width(i), widest_[i]);
    if (i + 1 < count_) line += 3;
  }
  return line <= static_cast<std::size_t>(columns) ? WindowLayout::aligned : WindowLayout::vertical;
}

namespace {

// The text padded to `width` columns (it takes `columns`): blanks before it
// when right-aligned, after it when left-aligned and not the line's last.
void put_padded(TextBuffer& out, std::string_view text, std::size_t columns, std::size_t width, bool right,
                bool last) {
  const std::size_t pad = width > columns ? width - columns : 0;
  if (right) put_blanks(out, pad);
  out.append(text);
  if (!right && !last) put_blanks(out, pad);
}

}  // namespace

// Aligned: the heading line and its rule (each after a line end), then each
// row on its line (a row with multi-line values on several).
class AlignedWriter final : public LayoutWriter {
 public:
  // The heading is the same at every page of the window: written once here.
  explicit AlignedWriter(const LayoutWindow& window) : w_(window), places_(window.count_) {
    write_heading(heading_);
    for (std::size_t i = 0; i < w_.count_; ++i) {
      places_[i] = {w_.width(i), w_.right_[i] != 0, w_.right_[i] == 0 && i + 1 < w_.count_};
    }
  }

  void heading(TextBuffer& out) override { out.append(heading_.view()); }

  void row(TextBuffer& out, std::size_t row, std::int64_t) override {
    if (w_.multi_line_[row] == 0) {
      // One line: room for all of it at once.
      // The row's bytes: from the end of the row before to the end of its last
      // cell (none for a result without columns).
      const std::size_t first = row * w_.count_;
      const std::size_t before = first == 0 ? 0 : w_.cells_[first - 1].end;
      const std::size_t bytes = w_.count_ == 0 ? 0 : w_.cells_[first + w_.count_ - 1].end - before;
      char* p = out.room(bytes + w_.line_room_);
      *p++ = ' ';
      // In locals, as in LayoutWindow::add.
      const LayoutWindow::CellText* cells = w_.cells_.data() + first;
      const char* texts = w_.texts_.view().data();
      const Place* places = places_.data();
      const std::size_t count = w_.count_;
      std::size_t begin = before;
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
          std::memcpy(p, " | ", 3);
          p += 3;
        }
        const Place place = places[i];
        const std::size_t end = cells[i].end;
        const std::size_t pad = place.width > cells[i].columns ? place.width - cells[i].columns : 0;
        if (place.right) p = put_pad(p, pad);
        p = put_copy(p, std::string_view(texts + begin, end - begin));
        if (place.pad_after) p = put_pad(p, pad);
        begin = end;
      }
      std::memcpy(p, "\r\n", 2);
      out.extend_to(p + 2);
      return;
    }
    // Values with line feeds: the row takes as many lines as its longest
    // value, the other columns blank on the further lines.
    std::uint32_t lines = 1;
    std::vector<std::string_view> rest(w_.count_);
    for (std::size_t i = 0; i < w_.count_; ++i) {
      lines = std::max(lines, w_.cell(row, i).lines);
      rest[i] = w_.text(row, i);
    }
    for (std::uint32_t line = 0; line < lines; ++line) {
      out.append(" ");
      for (std::size_t i = 0; i < w_.count_; ++i) {
        if (i > 0) out.append(" | ");
        const bool last = i + 1 == w_.count_;
        if (line >= w_.cell(row, i).lines) {
          if (!last) put_blanks(out, w_.width(i));
          continue;
        }
        const std::string_view part = w_.cell(row, i).lines == 1 ? rest[i] : next_line(rest[i]);
        put_padded(out, part, columns_of(part), w_.width(i), w_.right_[i] != 0, last);
      }
      out.append("\r\n");
    }
  }

 private:
  void write_heading(TextBuffer& out) {
    out.append("\r\n ");
    for (std::size_t i = 0; i < w_.count_; ++i) {
      if (i > 0) out.append(" | ");
      put_padded(out, w_.names_[i], w_.name_width_[i], w_.width(i), w_.right_[i] != 0, i + 1 == w_.count_);
    }
    out.append("\r\n");
    for (std::size_t i = 0; i < w_.count_; ++i) {
      if (i > 0) out.append("+");
      put_dashes(out, w_.width(i) + (i + 1 == w_.count_ ? 1 : 2));
    }
    out.append("\r\n");
  }

  // Where each column's values go on a line, from the window's widths.
  struct Place {
    std::size_t width;
    bool right;      // blanks before the value
    bool pad_after;  // blanks after it: left-aligned, and not the line's last
  };

  const LayoutWindow& w_;
  TextBuffer heading_;
  std::vector<Place> places_;
};

// Vertical: one block per row after its separator line (numbered; with
// HEADING off a blank line). The blocks carry their own names: no heading.
class VerticalWriter final : public LayoutWriter {
 public:
  explicit VerticalWriter(const LayoutWindow& window) : w_(window) {}

  void heading(TextBuffer&) override {}

  void row(TextBuffer& out, std::size_t row, std::int64_t number) override {
    if (w_.settings_.heading) {
      // The result's first block stands apart from what came before it.
      if (number == 1) out.append("\r\n");
      const std::string_view line = separator(number);
      char* p = out.room(line.size() + line_slack);
      out.extend_to(put_copy(p, line));
    }
    out.append("\r\n");
    if (w_.multi_line_[row] == 0) {
      // One line per column: room for the block at once. The row's bytes:
      // from the end of the row before to the end of its last cell.
      const std::size_t first = row * w_.count_;
      const std::size_t before = first == 0 ? 0 : w_.cells_[first - 1].end;
      const std::size_t bytes = w_.count_ == 0 ? 0 : w_.cells_[first + w_.count_ - 1].end - before;
      char* p = out.room(bytes + w_.record_starts_.size() + 2 * w_.count_ + line_slack);
      const LayoutWindow::CellText* cells = w_.cells_.data() + first;
      const char* texts = w_.texts_.view().data();
      const char* starts = w_.record_starts_.data();
      const std::size_t* start_ends = w_.record_start_ends_.data();
      const std::size_t count = w_.count_;
      std::size_t begin = before;
      std::size_t start = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start_end = start_ends[i];
        p = put_copy(p, std::string_view(starts + start, start_end - start));
        p = put_copy(p, std::string_view(texts + begin, cells[i].end - begin));
        std::memcpy(p, "\r\n", 2);
        p += 2;
        start = start_end;
        begin = cells[i].end;
      }
      out.extend_to(p);
      return;
    }
    for (std::size_t i = 0; i < w_.count_; ++i) {
      std::string_view value = w_.text(row, i);
      out.append(w_.record_start(i));
      // Further lines of the value start under its first.
      for (std::uint32_t line = 0; line < w_.cell(row, i).lines; ++line) {
        if (line > 0) put_blanks(out, w_.widest_name_ + 3);
        out.append(next_line(value));
        out.append("\r\n");
      }
    }
  }

 private:
  // "-[ RECORD n ]" and dashes to the width of the block's lines. The rows
  // come in order, so the line of the row before is kept and its number
  // counted on in place (counting in text is cheaper than writing a number
  // out each row); it is written anew when the number takes one more digit
  // or does not follow.
  std::string_view separator(std::int64_t number) {
    if (number != number_ + 1 || !count_on()) {
      char digits[24];
      char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
      const std::size_t size = 12 + static_cast<std::size_t>(end - digits);
      separator_ = "-[ RECORD ";
      separator_.append(digits, static_cast<std::size_t>(end - digits));
      separator_ += " ]";
      separator_.append(w_.record_line_ > size ? w_.record_line_ - size : 1, '-');
      separator_size_ = separator_.size();
      separator_.append(copy_block, ' ');  // for put_copy
      digits_end_ = static_cast<std::size_t>(end - digits) + 10;
    }
    number_ = number;
    return std::string_view(separator_).substr(0, separator_size_);
  }

  // Adds one to the number in separator_; false when it would take one
  // more digit (all nines).
  bool count_on() {
    for (std::size_t at = digits_end_; at > 10; --at) {
      char& digit = separator_[at - 1];
      if (digit != '9') {
        ++digit;
        return true;
      }
      digit = '0';
    }
    return false;
  }

  const LayoutWindow& w_;
  std::string separator_;
  std::size_t separator_size_ = 0;  // the line's, without the blanks after it
  std::size_t digits_end_ = 0;  // in separator_
  std::int64_t number_ = -1;    // the number separator_ shows
};

std::unique_ptr<LayoutWriter> make_layout_writer(WindowLayout layout, const LayoutWindow& window) {
  if (layout == WindowLayout::vertical) return std::make_unique<VerticalWriter>(window);
  return std::make_unique<AlignedWriter>(window);
}

}  // namespace present
