#include "present/format.h"

namespace present {

DateParts split_epoch_millis(std::int64_t) { return {}; }

void format_display_cell(std::string&, client::Row, int, std::int32_t, const ConsoleSettings&, CellTarget) {}

void format_export_cell(std::string& out, client::Row, int, std::int32_t) { out += '|'; }

}  // namespace present
