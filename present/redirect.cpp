#include "present/redirect.h"

#include <algorithm>
#include <vector>

#include "platform/ascii_words.h"
#include "present/format.h"

namespace present {

namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && platform::is_blank(text[at])) ++at;
  return at;
}

bool is_input_marker_char(char c) { return c == '%' || c == '#' || c == '$'; }

// The first `needle` that starts outside a single-quoted string and a
// double-quoted name: "select 'cost >% 5'" holds no marker. A doubled quote
// inside a literal closes and reopens it, which keeps the state right.
std::size_t find_unquoted(std::string_view text, std::string_view needle) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (text.substr(i, needle.size()) == needle) return i;
  }
  return std::string_view::npos;
}

}  // namespace

Redirections parse_redirections(std::string& text) {
  constexpr std::size_t none = std::string::npos;
  const std::size_t raw_at = find_unquoted(text, ">#");
  const std::size_t text_at = find_unquoted(text, ">%");
  const std::size_t export_at = find_unquoted(text, ">$");
  const std::size_t lt_at = find_unquoted(text, "<");
  const bool input = lt_at != none && lt_at + 1 < text.size() && is_input_marker_char(text[lt_at + 1]);

  // Every marker ends the statement text where it starts; the input markers
  // also drop the two characters before the "<" (normally "; "). A path runs
  // to the next of these places after its start.
  std::vector<std::size_t> cuts;
  for (std::size_t at : {raw_at, text_at, export_at}) {
    if (at != none) cuts.push_back(at);
  }
  const std::size_t output_cuts = cuts.size();
  if (input) cuts.push_back(lt_at >= 2 ? lt_at - 2 : 0);

  // The input markers' own cut lies before their list, even at the very start.
  auto up_to_cut = [&](std::size_t from, std::size_t cut_count) {
    std::size_t end = text.size();
    for (std::size_t i = 0; i < cut_count; ++i) {
      if (cuts[i] >= from && cuts[i] < end) end = cuts[i];
    }
    return text.substr(from, end - from);
  };
  auto path_after = [&](std::size_t marker_at) { return up_to_cut(skip_blanks(text, marker_at + 2), cuts.size()); };

  Redirections found;
  if (raw_at != none) found.raw_dump_path = path_after(raw_at);
  if (text_at != none) found.text_dump_path = path_after(text_at);
  if (export_at != none) found.export_path = path_after(export_at);
  if (input) found.parameter_markers = up_to_cut(lt_at == 0 ? 0 : lt_at - 1, output_cuts);

  if (!cuts.empty()) text.resize(*std::min_element(cuts.begin(), cuts.end()));
  return found;
}

MarkerList parse_parameter_markers(std::string_view markers) {
  MarkerList list;
  std::size_t at = 0;
  for (;;) {
    at = skip_blanks(markers, at);
    if (at >= markers.size()) break;
    FileParameter p;
    p.marker = std::string(markers.substr(at, 2));
    at = skip_blanks(markers, at + p.marker.size());
    std::size_t end = markers.find(' ', at);
    if (end == std::string_view::npos) end = markers.size();
    p.file = std::string(markers.substr(at, end - at));
    at = end + 1;  // the character that ended the name

    if (p.marker == "<%") {
      p.kind = 1;
    } else if (p.marker == "<#" || p.marker == "<$") {
      p.kind = 0;
    } else {
      list.check = MarkerListCheck::unknown_marker;
      list.offending = p.marker;
      return list;
    }
    if (p.file.size() > max_marker_file_name) {
      list.check = MarkerListCheck::name_too_long;
      list.offending = p.file;
      return list;
    }
    if (list.files.size() == static_cast<std::size_t>(client::max_params)) {
      list.check = MarkerListCheck::too_many;
      return list;
    }
    list.files.push_back(std::move(p));
  }
  return list;
}

void append_export_header(TextBuffer& out, const client::ResultSet& result) {
  for (int c = 0; c < result.column_count; ++c) {
    out.append(short_column_name(client::column_name(result, c)));
    out.append("|");
  }
  out.append("\r\n");
}

void append_export_row(TextBuffer& out, const client::ResultSet& result, client::Row row) {
  std::size_t room = 2;
  for (int c = 0; c < result.column_count; ++c) room += export_text_bound(row[c]);
  char* p = out.room(room);
  for (int c = 0; c < result.column_count; ++c) p = write_export_cell(p, row, c, result.columns[c].type);
  *p++ = '\r';
  *p++ = '\n';
  out.extend_to(p);
}

}  // namespace present
