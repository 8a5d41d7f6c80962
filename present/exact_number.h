// present/exact_number.h - FLOAT and DOUBLE values as the shortest decimal text
// that reads back as the same value: what the row formats (csv, tsv, json) and
// the aligned and vertical layouts write. The table keeps its "%e" form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/result_set.h"

namespace present {

// Room the text of any float or double takes.
inline constexpr std::size_t exact_real_room = 32;

// For a finite FLOAT or DOUBLE cell of its type's width: writes its shortest
// text at `at` and returns the end. For every other cell (other types, NULL,
// infinities and NaN, a value of the wrong length) writes nothing and returns
// nullptr: the cell has the console's display text.
char* write_exact_real(char* at, const client::Cell& cell, std::int32_t type);

}  // namespace present
