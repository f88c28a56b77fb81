// Which alarm rows call for someone to look, and what the desktop notice says: a sensor rising
// into zone C or D (or a high temperature level), a sensor that stopped answering, the serial
// line lost. A fall (D to C) and every return to normal are in the record, not on the desktop.
#pragma once

#include "AlarmRecord.h"
#include "NoticeLimiter.h"

#include <optional>

std::optional<DesktopNotice> NoticeFor(const AlarmRecord& alarm);
