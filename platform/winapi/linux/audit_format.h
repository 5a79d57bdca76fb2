// SPDX-License-Identifier: MIT
// auditd's line format (line heads, fields, values, grouping into events) comes from the auditformat library,
// which the relay shares; this brings its names into the layer, so the layer's files read as
// before and the layer keeps the one parser of auditd's lines.
#pragma once

#include "audit_value.h"
#include "event_grouper.h"
#include "line_head.h"
#include "record_fields.h"
#include "event_facts.h"
#include "windows_path.h"

namespace winapi_linux {

using auditformat::AuditEvent;
using auditformat::CutLines;
using auditformat::DecodeAuditValue;
using auditformat::EventGrouper;
using auditformat::EventKey;
using auditformat::ForEachField;
using auditformat::HexValue;
using auditformat::kTypeEndOfEvent;
using auditformat::LineHead;
using auditformat::ParseLineHead;
using auditformat::ReadDecimal;
using auditformat::RecordTypeNumber;
using auditformat::StampCache;
// What a file access says, and its object's name as a Windows path: the wallaccess library's,
// shared with the relay.
using wallaccess::EventFacts;
using wallaccess::PathItem;
using wallaccess::ReadFacts;
using wallaccess::WantedRecord;
using wallaccess::WindowsPath;

}  // namespace winapi_linux
