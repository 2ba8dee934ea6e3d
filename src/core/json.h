// JSON in this program, in one include: the value (json_value.h), the
// reader (json_read.h), the one writer (json_write.h), the plain-text form
// (json_plain.h) and the writer's-form scan (canonical_scan.h).
#pragma once

#include "core/canonical_scan.h"
#include "core/json_plain.h"
#include "core/json_read.h"
#include "core/json_value.h"
#include "core/json_write.h"
#include "core/utf8.h"
