// Reading rules: lines of a source, console replies, fixed-width integer and
// text fields, row layouts (the layout text given per layer in the zone file)
// and the rows read with them. One include for all of them.
#pragma once

#include "textio/int_fields.hpp"
#include "textio/layouts.hpp"
#include "textio/line_reader.hpp"
#include "textio/replies.hpp"
#include "textio/rows.hpp"
